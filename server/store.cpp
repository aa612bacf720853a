/*
 * Documents are stored as JSON text rows, with SQL written per call and prepared statements kept
 * per connection. A Store method builds its SQL, then hands it to the Impl with a function that
 * binds the values and, where a result is read, one that steps the statement. Connections come
 * from a mutex-guarded pool that opens new ones on demand and takes them back afterwards. Large
 * reads go into one growing JSON array text whose spans mark each document. Opening must come
 * first, since it creates the tables the other statements name.
 */
#include "store.h"

#include <algorithm>
#include <chrono>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "store_impl.h"

namespace qm {

namespace sql {

Result<std::unique_ptr<Conn>> Conn::open(const std::string& path) {
    sqlite3* db = nullptr;
    // A plain file name, not a URI: characters such as ? or # in the folder's
    // name must not change what is opened.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is wrapped before rc is checked, because SQLite usually gives one even when
    // opening fails and it must still be closed. NOMUTEX leaves out SQLite's own locking, so a
    // connection may serve only one thread at a time.
    std::unique_ptr<Conn> conn(new Conn(db));
    if (rc != SQLITE_OK) return db ? engineError(db) : Error{sqlite3_errstr(rc)};
    // The timeout is set first, so the switch to WAL already waits for a lock held by another
    // connection.
    if (Status s = conn->exec("PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;"); !s) return s.error();
    return conn;
}

// Statements go before the connection: with any left unfinalized, sqlite3_close_v2 would keep the
// database open.
Conn::~Conn() {
    for (auto& [_, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

// The cache owns the statement, so callers must not finalize it. A cached one comes back as its
// last user left it; nothing is reset here. A failed prepare is not cached.
Result<sqlite3_stmt*> Conn::prepare(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
        return engineError(db_);
    cache_.emplace(std::string(sql), stmt);
    return stmt;
}

Status Conn::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // The message is copied before it is freed. It can be null when SQLite runs out of memory,
        // hence the fallback.
        Error e{msg ? msg : sqlite3_errmsg(db_)};
        sqlite3_free(msg);
        return e;
    }
    return {};
}

// Only the choice of an idle connection is made under the lock; opening a file happens outside it,
// so a slow open does not hold up other threads. Nothing here limits how many connections are out
// at once, as kMaxIdle bounds only those kept.
Result<Pool::Lease> Pool::acquire() {
    {
        std::lock_guard lock(mu_);
        if (closed_) return Error{"sql: database is closed"};
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(c));
        }
    }
    auto c = Conn::open(path_);
    if (!c) return c.error();
    return Lease(this, std::move(*c));
}

void Pool::release(std::unique_ptr<Conn> c) {
    std::lock_guard lock(mu_);
    // As a parameter, `c` outlives the lock guard, so a surplus connection closes after the mutex
    // is released.
    if (!closed_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
    // otherwise `c` closes here
}

void Pool::close() {
    // The swap lets the idle connections close outside the lock. Leased ones are not waited for;
    // they close in release(), which sees closed_.
    std::vector<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        idle.swap(idle_);
    }
}

Result<Transaction> Transaction::begin(Conn& c) {
    // A plain BEGIN is deferred: it takes no database lock until the first read or write, so a
    // busy error can still come later.
    if (Status s = c.exec("BEGIN"); !s) return s.error();
    return Transaction(&c);
}

Status Transaction::commit() {
    Status s = c_->exec("COMMIT");
    // A COMMIT that fails, for instance as busy, can leave the transaction open, so c_ is cleared
    // only on success.
    if (s) c_ = nullptr;
    return s;
}

}  // namespace sql

namespace {

// Runs at every openStore, so each statement must be harmless when its table or index exists.
// AUTOINCREMENT keeps the ids of deleted rows from being reused. No foreign key ties listId to
// lists: deleting a list leaves its fields and items.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS lists (id INTEGER PRIMARY KEY AUTOINCREMENT, data TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS fields (id INTEGER PRIMARY KEY AUTOINCREMENT, listId INTEGER NOT NULL,"
    " data TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_fields_listId ON fields(listId);"
    "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY AUTOINCREMENT, listId INTEGER NOT NULL,"
    " data TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_items_listId ON items(listId);"
    "CREATE TABLE IF NOT EXISTS groups (id INTEGER PRIMARY KEY AUTOINCREMENT, data TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// Must agree with the tables in kSchema that have a listId column; insert and update choose their
// SQL and bindings by it.
bool hasListId(Collection c) { return c == Collection::fields || c == Collection::items; }

}  // namespace

Status Documents::append(std::string_view stored, int64_t id, bool* archivedTrue) {
    makeRoom(stored.size() + 64);
    // The mark precedes the comma, so a failure removes both comma and partial text. With two
    // 8-byte documents the spans are (1, 8) and (10, 8): byte 0 is the bracket, byte 9 the comma.
    // Appending may move the buffer, which invalidates earlier DocViews.
    const size_t mark = text_.size();
    if (!spans_.empty()) text_ += ',';
    const size_t start = text_.size();
    if (Status s = json::appendStored(text_, stored, id, archivedTrue); !s) {
        text_.resize(mark);
        return s;
    }
    spans_.emplace_back(start, text_.size() - start);
    return {};
}

// Grows the buffer four times over when it runs short, so a large read
// copies little of what it has written.
void Documents::makeRoom(size_t bytes) {
    if (text_.capacity() - text_.size() >= bytes) return;
    // With only the bracket written and 164 bytes asked for, 165 * 4 = 660 falls below the floor,
    // so 16384 are reserved.
    reserveText(std::max<size_t>((text_.size() + bytes) * 4, 16 << 10));
}

void Documents::reserveText(size_t want) {
    text_.reserve(want);
#ifdef __linux__
    // A large buffer is fresh memory, and faulting it in 4 KiB pages costs more
    // than filling it; huge pages (where the system allows them) cut that.
    constexpr uintptr_t kHuge = 2u << 20;
    if (want >= 4 * kHuge) {
        // The start is rounded up and the end down, so only whole 2 MiB pages inside the buffer
        // are advised. A buffer of 8 MiB at address 3 MiB gives 4 to 10 MiB. The result is
        // ignored, since this is only a hint.
        const auto begin = (reinterpret_cast<uintptr_t>(text_.data()) + kHuge - 1) & ~(kHuge - 1);
        const auto end = (reinterpret_cast<uintptr_t>(text_.data()) + want) & ~(kHuge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

void Documents::dropLast() {
    // Needs at least one document. The comma before the last one goes too: spans (1, 8) and (10,
    // 8) cut the text to 9 bytes, while a sole document leaves just the bracket.
    text_.resize(spans_.back().first - (spans_.size() > 1 ? 1 : 0));
    spans_.pop_back();
}

// These names are spliced into SQL, where a table name cannot be a bound parameter, so they must
// match kSchema.
const char* collectionName(Collection c) {
    switch (c) {
        case Collection::lists: return "lists";
        case Collection::fields: return "fields";
        case Collection::items: return "items";
        case Collection::groups: return "groups";
    }
    return "";
}

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() { close(); }

Result<std::unique_ptr<Store>> Store::openStore(const std::string& path) {
    // Opening one connection now makes a bad path fail here rather than at the first query. It
    // then joins the pool for reuse.
    auto conn = sql::Conn::open(path);
    if (!conn) return conn.error();
    if (Status s = (*conn)->exec(kSchema); !s) return s.error();
    auto impl = std::make_unique<Impl>(path);
    impl->pool.add(std::move(*conn));
    return std::unique_ptr<Store>(new Store(std::move(impl)));
}

void Store::close() {
    if (impl_) impl_->pool.close();
}

Result<std::string> Store::metaGet(const std::string& key) {
    return impl_->withStatement<Result<std::string>>(
        "SELECT value FROM meta WHERE key=?", [&](sql::Stmt& s) { s.bind(1, key); },
        [](sql::Conn& conn, sql::Stmt& stmt) -> Result<std::string> {
            const int rc = stmt.step();
            // An absent key thus reads the same as one stored with an empty value.
            if (rc == SQLITE_DONE) return std::string();
            if (rc != SQLITE_ROW) return sql::engineError(conn.db());
            return std::string(columnText(stmt.get(), 0));
        });
}

Status Store::metaSet(const std::string& key, const std::string& value) {
    return impl_->run(kMetaUpsert, [&](sql::Stmt& s) {
        s.bind(1, key);
        s.bind(2, value);
    });
}

Result<Documents> Store::queryAll(Collection c) {
    // The size slot is chosen by collection, and in listAll by the flag, so figures for different
    // results do not mix.
    return impl_->query(std::string("SELECT id, data FROM ") + collectionName(c), Keep::all, [](sql::Stmt&) {},
                        &impl_->fullReadSize[static_cast<int>(c)]);
}

Result<Documents> Store::queryByListId(Collection c, int64_t listId) {
    return impl_->query(std::string("SELECT id, data FROM ") + collectionName(c) + " WHERE listId=?", Keep::all,
                        [&](sql::Stmt& s) { s.bind(1, listId); });
}

Result<Documents> Store::listAll(bool archived) {
    // `archived` has no column, so the SQL reads every list whichever half is wanted.
    return impl_->query("SELECT id, data FROM lists", archived ? Keep::archived : Keep::active, [](sql::Stmt&) {},
                        &impl_->listSplitSize[archived ? 1 : 0]);
}

Result<json::Raw> Store::getByID(Collection c, int64_t id) {
    return impl_->withStatement<Result<json::Raw>>(
        std::string("SELECT data FROM ") + collectionName(c) + " WHERE id=?", [&](sql::Stmt& s) { s.bind(1, id); },
        [&](sql::Conn& conn, sql::Stmt& stmt) -> Result<json::Raw> {
            const int rc = stmt.step();
            if (rc == SQLITE_DONE) return Error{"sql: no rows in result set"};
            if (rc != SQLITE_ROW) return sql::engineError(conn.db());
            return json::canonicalStored(columnText(stmt.get(), 0), id);
        });
}

Result<int64_t> Store::insert(Collection c, const Document& doc) {
    // Serialized before a connection is borrowed, which keeps the loan short.
    const std::string text = json::toText(doc);
    const bool withList = hasListId(c);
    return impl_->withStatement<Result<int64_t>>(
        std::string("INSERT INTO ") + collectionName(c) +
            (withList ? " (listId, data) VALUES (?, ?)" : " (data) VALUES (?)"),
        [&](sql::Stmt& s) {
            if (withList) {
                s.bind(1, json::getID64(doc, "listId").first);
                s.bind(2, text);
            } else {
                s.bind(1, text);
            }
        },
        [](sql::Conn& conn, sql::Stmt& stmt) -> Result<int64_t> {
            if (stmt.step() != SQLITE_DONE) return sql::engineError(conn.db());
            // The row id belongs to this connection, which no one else uses meanwhile.
            return static_cast<int64_t>(sqlite3_last_insert_rowid(conn.db()));
        });
}

Status Store::update(Collection c, const Document& doc) {
    auto [id, ok] = json::getID64(doc, "id");
    if (!ok) return Error{"missing id"};
    const std::string text = json::toText(doc);
    if (hasListId(c)) {
        return impl_->run(std::string("UPDATE ") + collectionName(c) + " SET listId=?, data=? WHERE id=?",
                          [&](sql::Stmt& s) {
                              // Column and text change in one statement, so queryByListId follows
                              // the document. Without a readable listId the column becomes 0, and
                              // the row leaves its former list's results.
                              s.bind(1, json::getID64(doc, "listId").first);
                              s.bind(2, text);
                              s.bind(3, id);
                          });
    }
    return impl_->run(std::string("UPDATE ") + collectionName(c) + " SET data=? WHERE id=?", [&](sql::Stmt& s) {
        s.bind(1, text);
        s.bind(2, id);
    });
}

Status Store::deleteByID(Collection c, int64_t id) {
    return impl_->run(std::string("DELETE FROM ") + collectionName(c) + " WHERE id=?",
                      [&](sql::Stmt& s) { s.bind(1, id); });
}

// Only for fields and items; the other tables lack the column, so preparing the statement fails.
Status Store::deleteByListId(Collection c, int64_t listId) {
    return impl_->run(std::string("DELETE FROM ") + collectionName(c) + " WHERE listId=?",
                      [&](sql::Stmt& s) { s.bind(1, listId); });
}

}  // namespace qm
