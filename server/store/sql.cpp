#include "sql.h"

namespace qm::sql {

Result<std::unique_ptr<Conn>> Conn::open(const std::string& path) {
    sqlite3* db = nullptr;
    // A plain file name, not a URI: characters such as ? or # in the folder's
    // name must not change what is opened.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<Conn> conn(new Conn(db));
    if (rc != SQLITE_OK) return db ? engineError(db) : Error{sqlite3_errstr(rc)};
    if (Status s = conn->exec("PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;"); !s) return s.error();
    return conn;
}

Conn::~Conn() {
    for (auto& [_, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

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
        Error e{msg ? msg : sqlite3_errmsg(db_)};
        sqlite3_free(msg);
        return e;
    }
    return {};
}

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
    if (!closed_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
    // otherwise `c` closes here
}

void Pool::close() {
    std::vector<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        idle.swap(idle_);
    }
}

Result<Transaction> Transaction::begin(Conn& c) {
    if (Status s = c.exec("BEGIN"); !s) return s.error();
    return Transaction(&c);
}

Status Transaction::commit() {
    Status s = c_->exec("COMMIT");
    if (s) c_ = nullptr;
    return s;
}

}  // namespace qm::sql
