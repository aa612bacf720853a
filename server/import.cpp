/*
 * Replaces the lists, fields and items tables with the contents of a JSON export file. The file is
 * read and decoded completely before a connection is taken, so an unreadable or misshapen file
 * leaves the database untouched. Deleting, inserting, adjusting the id sequences and setting the
 * "seeded" mark then share one transaction, which is committed last. The decoded documents stay in
 * one ExportFile, to which the table descriptions point throughout.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store_impl.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The path is UTF-8 text; on Windows it must reach the wide-character API.
fs::path pathFromUtf8(const std::string& p) { return fs::path(std::u8string(p.begin(), p.end())); }

// Directories are refused by name first, since opening one as a stream can succeed on some
// platforms. The check uses the non-throwing overload: if it fails itself, the open below reports
// the problem.
Result<std::string> readWholeFile(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(pathFromUtf8(path), ec)) return Error{"read " + path + ": is a directory"};
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) return Error{"open " + path + ": " + std::strerror(errno)};
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return Error{"read " + path + ": " + std::strerror(errno)};
    return buf.str();
}

// Folds only A to Z, independent of the locale; other bytes must match exactly. "Lists" equals
// "lists".
bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A member that is absent or null in the file stays empty here, and its table ends up empty,
// because the import replaces all three.
struct ExportFile {
    std::vector<json::Object> lists, fields, items;
};

// Null has no name of its own and would come out as "object"; the callers deal with null before
// asking.
const char* kindName(const json::Value& v) {
    if (v.is<bool>()) return "bool";
    if (v.is<json::Literal>()) return "number";
    if (v.is<std::string>()) return "string";
    if (v.is<json::Array>()) return "array";
    return "object";
}

// The first JSON value of the file, in the shape of an export file.
Result<ExportFile> decodeExport(std::string_view text) {
    auto parsed = json::parseFirst(text);
    if (!parsed) return parsed.error();
    ExportFile file;
    // A file holding just null counts as an export with no rows.
    if (parsed->is<std::nullptr_t>()) return file;
    if (!parsed->is<json::Object>())
        return Error{std::string("cannot read an import file from a JSON ") + kindName(*parsed)};
    struct Member {
        const char* key;
        std::vector<json::Object>* out;
    };
    // Keys are matched without regard to ASCII case, and keys that match none of these are
    // ignored.
    const Member members[] = {{"lists", &file.lists}, {"fields", &file.fields}, {"items", &file.items}};
    for (auto& [key, value] : parsed->as<json::Object>()) {
        for (const Member& m : members) {
            if (!equalFoldAscii(key, m.key)) continue;
            // If two keys match the same member, such as "lists" and "Lists", the one visited
            // later replaces the earlier one instead of adding to it; a null there leaves it
            // empty.
            m.out->clear();
            if (value.is<std::nullptr_t>()) continue;
            if (!value.is<json::Array>())
                return Error{std::string("member ") + key + " must be an array, not a " + kindName(value)};
            for (json::Value& element : value.as<json::Array>()) {
                if (element.is<std::nullptr_t>()) {
                    // A null element is kept as an empty object, which leaves the missing id to
                    // the check in insertAll.
                    m.out->emplace_back();
                } else if (element.is<json::Object>()) {
                    m.out->push_back(std::move(element.as<json::Object>()));
                } else {
                    return Error{std::string("an element of ") + key + " must be an object, not a " +
                                 kindName(element)};
                }
            }
        }
    }
    return file;
}

// What one table needs for its import. `docs` points into the ExportFile, which must outlive it.
// `maxId` is filled by insertAll and read by setSequence, so the inserts have to run first.
struct Table {
    const char* name;
    const std::vector<json::Object>* docs;
    const char* insertSql;
    bool withListId;
    const char* missingId;
    int64_t maxId = 0;
};

// Stores each document whole as JSON text and copies its id, and for fields and items the listId,
// into columns of their own. Stops at the first document without an id or the first failed insert.
Status insertAll(sql::Conn& conn, Table& t) {
    for (const json::Object& doc : *t.docs) {
        auto [id, ok] = json::getID64(doc, "id");
        if (!ok) return Error{t.missingId};
        const std::string text = json::toText(doc);
        Status s = sql::run(conn, t.insertSql, [&](sql::Stmt& stmt) {
            stmt.bind(1, id);
            if (t.withListId) {
                // `withListId` must agree with the placeholders in `insertSql`: three with a
                // listId, two without.
                stmt.bind(2, json::getID64(doc, "listId").first);
                stmt.bind(3, text);
            } else {
                stmt.bind(2, text);
            }
        });
        if (!s) return s;
        // Ids 3, 10 and 7 leave 10 here, so the next row gets 11. An empty table keeps 0.
        if (id > t.maxId) t.maxId = id;
    }
    return {};
}

// The next id the engine gives out in each table follows the largest imported one.
Status setSequence(sql::Conn& conn, const Table& t) {
    const std::string_view name(t.name);
    Status s = sql::run(conn, "UPDATE sqlite_sequence SET seq=? WHERE name=?", [&](sql::Stmt& stmt) {
        stmt.bind(1, t.maxId);
        stmt.bind(2, name);
    });
    // No changed row means the table has no entry in sqlite_sequence yet. That table has no unique
    // key on name, so an upsert is not possible and the insert is a second step. The count belongs
    // to the latest statement on this connection and must be read before another one runs.
    if (!s || sqlite3_changes(conn.db()) > 0) return s;
    return sql::run(conn, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", [&](sql::Stmt& stmt) {
        stmt.bind(1, name);
        stmt.bind(2, t.maxId);
    });
}

}  // namespace

Result<ImportCounts> Store::ImportFromJSON(const std::string& path) {
    auto content = readWholeFile(path);
    if (!content) return content.error();
    std::string_view text = *content;
    // Drops a UTF-8 byte order mark, which some editors put in front of the text. `text` is a view
    // into `content`, so `content` has to stay alive while decoding.
    if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    auto file = decodeExport(text);
    if (!file) return Error{"JSON解析失败: " + file.message()};

    auto conn = impl_->pool.acquire();
    if (!conn) return conn.error();
    // Declared after `conn`, so on an early return the transaction ends before the connection is
    // let go.
    auto txn = sql::Transaction::begin(**conn);
    if (!txn) return txn.error();
    // Rows that carry a listId are deleted before the lists, and the inserts below go the other
    // way round, lists first.
    if (Status s = (*conn)->exec("DELETE FROM items; DELETE FROM fields; DELETE FROM lists;"); !s) return s;

    Table tables[] = {
        {"lists", &file->lists, "INSERT INTO lists (id, data) VALUES (?, ?)", false, "lists 中存在缺少 id 的记录"},
        {"fields", &file->fields, "INSERT INTO fields (id, listId, data) VALUES (?, ?, ?)", true,
         "fields 中存在缺少 id 的记录"},
        {"items", &file->items, "INSERT INTO items (id, listId, data) VALUES (?, ?, ?)", true,
         "items 中存在缺少 id 的记录"},
    };
    for (Table& t : tables)
        if (Status s = insertAll(**conn, t); !s) return s;
    for (const Table& t : tables)
        if (Status s = setSequence(**conn, t); !s) return s;

    // Written inside the same transaction, so the mark and the imported rows are committed
    // together or not at all.
    Status seeded = sql::run(**conn, kMetaUpsert, [](sql::Stmt& stmt) {
        stmt.bind(1, std::string_view("seeded"));
        stmt.bind(2, std::string_view("1"));
    });
    if (!seeded) return seeded;
    if (Status s = txn->commit(); !s) return s;
    // The counts are taken from the decoded documents, which the inserts only read; each one
    // became a row.
    return ImportCounts{static_cast<int64_t>(file->lists.size()), static_cast<int64_t>(file->fields.size()),
                        static_cast<int64_t>(file->items.size())};
}

}  // namespace qm
