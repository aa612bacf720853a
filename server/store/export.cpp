#include "export.h"

#include <sqlite3.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "documents.h"
#include "json.h"
#include "sql.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

fs::path u8path(const std::string& p) { return fs::path(std::u8string(p.begin(), p.end())); }

// Appends the array of one collection's documents to `out`; gives their
// count. Rows that cannot be read are left out and named in `skipped`.
Result<int64_t> appendCollection(sql::Conn& conn, const char* table, std::string& out,
                                 std::vector<std::string>& skipped) {
    auto prepared = conn.prepare(std::string("SELECT id, data FROM ") + table);
    if (!prepared) return prepared.error();
    sql::Stmt stmt(*prepared);
    int64_t count = 0;
    out += '[';
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        const size_t mark = out.size();
        if (count) out += ',';
        if (Status s = json::appendStored(out, stmt.columnText(1), stmt.columnInt64(0)); !s) {
            out.resize(mark);
            skipped.push_back(std::string(table) + " id=" + std::to_string(stmt.columnInt64(0)));
            continue;
        }
        ++count;
    }
    if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    out += ']';
    return count;
}

// A file of a name no one has used, beside `file`, made new (never an
// existing file, nor a link, followed).
class FreshFile {
public:
    Status create(const std::string& file) {
        static std::atomic<unsigned> counter{0};
#ifdef _WIN32
        const long pid = _getpid();
#else
        const long pid = getpid();
#endif
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
            path_ = file + "." + std::to_string(pid) + "-" + std::to_string(counter++) + "-" +
                    std::to_string(tick % 1000000) + ".tmp";
#ifdef _WIN32
            fd_ = _wopen(u8path(path_).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
#endif
            if (fd_ >= 0) return {};
            if (errno != EEXIST) break;
        }
        const std::string failed = path_;
        path_.clear();
        return Error{"create " + failed + ": " + std::strerror(errno)};
    }
    Status write(std::string_view data) {
        while (!data.empty()) {
            const size_t chunk = std::min<size_t>(data.size(), 1 << 30);
#ifdef _WIN32
            const int n = _write(fd_, data.data(), static_cast<unsigned>(chunk));
#else
            const ssize_t n = ::write(fd_, data.data(), chunk);
#endif
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Error{"write " + path_ + ": " + std::strerror(errno)};
            data.remove_prefix(static_cast<size_t>(n));
        }
        return closeFile();
    }
    Status renameTo(const std::string& file) {
        std::error_code ec;
        fs::rename(u8path(path_), u8path(file), ec);
        if (ec) return Error{"rename " + path_ + ": " + ec.message()};
        path_.clear();
        return {};
    }
    ~FreshFile() {
        closeFile();
        std::error_code ignored;
        if (!path_.empty()) fs::remove(u8path(path_), ignored);
    }
    FreshFile() = default;
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;

private:
    Status closeFile() {
        if (fd_ < 0) return {};
#ifdef _WIN32
        const int rc = _close(fd_);
#else
        const int rc = ::close(fd_);
#endif
        fd_ = -1;
        if (rc != 0) return Error{"write " + path_ + ": " + std::strerror(errno)};
        return {};
    }

    std::string path_;
    int fd_ = -1;
};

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
        const char* table;
        int64_t* count;
    };
    // Keys in ascending byte order, as in every text of the store.
    const Member members[] = {
        {"{\"fields\":", "fields", &out.counts.fields},
        {",\"groups\":", "groups", &out.counts.groups},
        {",\"items\":", "items", &out.counts.items},
        {",\"lists\":", "lists", &out.counts.lists},
    };
    for (const Member& m : members) {
        out.text += m.key;
        auto n = appendCollection(conn, m.table, out.text, out.counts.skipped);
        if (!n) return n.error();
        *m.count = *n;
    }
    out.text += "}\n";
    return out;
}

Result<ExportCounts> exportToFile(const std::string& dbPath, const std::string& file) {
    auto data = exportData(dbPath);
    if (!data) return data.error();
    FreshFile tmp;
    if (Status s = tmp.create(file); !s) return s.error();
    if (Status s = tmp.write(data->text); !s) return s.error();
    if (Status s = tmp.renameTo(file); !s) return s.error();
    return data->counts;
}

std::string skippedNotice(const std::vector<std::string>& rows) {
    std::string text = "有 " + std::to_string(rows.size()) + " 行数据无法读取，已跳过（它们仍保留在数据库文件中）:";
    for (const std::string& row : rows) text += " " + row;
    return text;
}

}  // namespace qm
