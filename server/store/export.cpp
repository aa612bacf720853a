#include "export.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "documents.h"
#include "json.h"
#include "sql.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

fs::path u8path(const std::string& p) { return fs::path(std::u8string(p.begin(), p.end())); }

// Appends the array of one collection's documents to `out`; gives their count.
Result<int64_t> appendCollection(sql::Conn& conn, const char* select, std::string& out) {
    auto prepared = conn.prepare(select);
    if (!prepared) return prepared.error();
    sql::Stmt stmt(*prepared);
    int64_t count = 0;
    out += '[';
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        if (count++) out += ',';
        if (Status s = json::appendStored(out, stmt.columnText(1), stmt.columnInt64(0)); !s) return s.error();
    }
    if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    out += ']';
    return count;
}

}  // namespace

Result<ExportText> exportData(const std::string& dbPath) {
    auto opened = sql::Conn::open(dbPath, SQLITE_OPEN_READONLY, "");
    if (!opened) return Error{"open " + dbPath + ": " + opened.message()};
    sql::Conn& conn = **opened;
    if (Status s = conn.exec("BEGIN"); !s) return s.error();
    // The first read below starts the transaction that the others share.
    // (A read-only connection's transaction changes nothing; closing the
    // connection ends it.)
    ExportText out;
    // A buffer as the store's large reads get theirs: reserved once at about
    // the final size (huge pages where allowed), or the one kept from an
    // earlier large read.
    out.text = Documents(sql::fileBytes(conn) + 64).takeArrayText();
    out.text.clear();
    struct Member {
        const char* key;
        const char* select;
        int64_t* count;
    };
    // Keys in ascending byte order, as in every text of the store.
    const Member members[] = {
        {"{\"fields\":", "SELECT id, data FROM fields", &out.counts.fields},
        {",\"groups\":", "SELECT id, data FROM groups", &out.counts.groups},
        {",\"items\":", "SELECT id, data FROM items", &out.counts.items},
        {",\"lists\":", "SELECT id, data FROM lists", &out.counts.lists},
    };
    for (const Member& m : members) {
        out.text += m.key;
        auto n = appendCollection(conn, m.select, out.text);
        if (!n) return n.error();
        *m.count = *n;
    }
    out.text += "}\n";
    return out;
}

Result<ExportCounts> exportToFile(const std::string& dbPath, const std::string& file) {
    auto data = exportData(dbPath);
    if (!data) return data.error();
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(u8path(tmp), std::ios::binary | std::ios::trunc);
        if (!out) return Error{"create " + tmp + ": " + std::error_code(errno, std::generic_category()).message()};
        out.write(data->text.data(), static_cast<std::streamsize>(data->text.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(u8path(tmp), ignored);
            return Error{"write " + tmp + ": " + std::error_code(errno, std::generic_category()).message()};
        }
    }
    std::error_code ec;
    fs::rename(u8path(tmp), u8path(file), ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(u8path(tmp), ignored);
        return Error{"rename " + tmp + ": " + ec.message()};
    }
    return data->counts;
}

}  // namespace qm
