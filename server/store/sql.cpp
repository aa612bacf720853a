/*
 * Opens SQLite connections, lends them out and groups writes into shared commits. A submitted
 * write waits in WriteLine's queue; the thread at its front runs a batch on one connection leased
 * from Pool, which opens a new one through Conn::open when none is idle. `writing_` passes the
 * turn from batch to batch, so jobs run without the queue's mutex held.
 */
#include "sql.h"

namespace qm::sql {

Result<std::unique_ptr<Conn>> Conn::open(const std::string& path) {
    return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "PRAGMA journal_mode=WAL;");
}

Result<std::unique_ptr<Conn>> Conn::open(const std::string& path, int flags, const char* pragmas) {
    sqlite3* db = nullptr;
    // A plain file name, not a URI: characters such as ? or # in the folder's
    // name must not change what is opened.
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the code is checked: a failed open usually still yields a handle that must be
    // closed. It is null when SQLite could not allocate it, hence the second message source below.
    std::unique_ptr<Conn> conn(new Conn(db));
    if (rc != SQLITE_OK) return db ? engineError(db) : Error{sqlite3_errstr(rc), kindOfCode(rc)};
    if (Status s = conn->exec("PRAGMA busy_timeout=5000;"); !s) return s.error();
    if (*pragmas) {
        if (Status s = conn->exec(pragmas); !s) return s.error();
    }
    return conn;
}

Conn::~Conn() {
    // Must precede the close: sqlite3_close_v2 keeps the connection alive while unfinalized
    // statements remain.
    for (auto& [_, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

// The cache owns the statement, so callers never finalize it. Equal text gives the same handle, so
// two borrows of it must not overlap.
Result<sqlite3_stmt*> Conn::prepare(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK)
        return engineError(db_);
    cache_.emplace(std::string(sql), stmt);
    return stmt;
}

size_t fileBytes(Conn& conn) {
    int64_t product = 1;
    for (const char* pragma : {"PRAGMA page_count", "PRAGMA page_size"}) {
        auto prepared = conn.prepare(pragma);
        if (!prepared) return 0;
        Stmt stmt(*prepared);
        if (stmt.step() != SQLITE_ROW) return 0;
        product *= stmt.columnInt64(0);
    }
    return product > 0 ? static_cast<size_t>(product) : 0;
}

Status Conn::exec(const char* sql) {
    char* msg = nullptr;
    if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg); rc != SQLITE_OK) {
        Error e{msg ? msg : sqlite3_errmsg(db_), kindOfCode(rc)};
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
    // Opened outside the lock, so a slow open does not hold up other callers.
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
        // Swapped out so the connections close after the lock is released; leased ones close when
        // they come back.
        idle.swap(idle_);
    }
}

Status WriteLine::submit(Job job, bool alone) {
    // Lives on this thread's stack while the queue points to it: submit returns only once its
    // batch has run.
    Waiting me{std::move(job), alone, Status::Ok()};
    std::unique_lock lock(mu_);
    queue_.push_back(&me);
    turn_.wait(lock, [&] { return me.done || (!writing_ && queue_.front() == &me); });
    if (me.done) return me.result;
    // First in line: take the writes queued so far, up to one that runs alone.
    std::vector<Waiting*> batch{&me};
    queue_.pop_front();
    // With W1, W2, X (alone) and W3 queued, W1 takes W2 and stops at X, which keeps arrival order.
    while (!me.alone && !queue_.empty() && !queue_.front()->alone && batch.size() < kMaxBatch) {
        batch.push_back(queue_.front());
        queue_.pop_front();
    }
    writing_ = true;
    lock.unlock();
    runBatch(batch);
    lock.lock();
    writing_ = false;
    for (Waiting* w : batch) w->done = true;
    turn_.notify_all();
    return me.result;
}

void WriteLine::close() {
    std::lock_guard lock(mu_);
    conn_.reset();
}

void WriteLine::runCommitted() {
    std::vector<std::function<void()>> done;
    // Swapped out first, so a callback that registers another does not grow the vector being
    // walked.
    done.swap(committed_);
    for (auto& fn : done) fn();
}

void WriteLine::runBatch(const std::vector<Waiting*>& batch) {
    if (!conn_) {
        auto lease = pool_.acquire();
        if (!lease) {
            for (Waiting* w : batch) w->result = lease.error();
            return;
        }
        conn_ = std::make_unique<Pool::Lease>(std::move(*lease));
    }
    Conn& c = **conn_;
    committed_.clear();
    // No BEGIN for a single job: one marked `alone` issues its own, which SQLite refuses inside an
    // open transaction.
    if (batch.size() == 1) {
        batch[0]->result = batch[0]->job(c);
        if (batch[0]->result) runCommitted();
        committed_.clear();
        return;
    }
    // IMMEDIATE: the write lock is taken (or waited for, against another
    // process) here, never half-way through the batch.
    if (Status s = c.exec("BEGIN IMMEDIATE"); !s) {
        for (Waiting* w : batch) w->result = s;
        return;
    }
    for (Waiting* w : batch) {
        const size_t before = committed_.size();
        w->result = w->job(c);
        if (!w->result) committed_.resize(before);
        // Autocommit back on means no transaction is open; the remaining jobs would commit
        // statement by statement.
        if (!w->result && sqlite3_get_autocommit(c.db())) {
            // The engine rolled the whole transaction back (disk full, I/O
            // error): nothing of the batch is stored.
            for (Waiting* each : batch) each->result = w->result;
            committed_.clear();
            return;
        }
    }
    if (Status s = c.exec("COMMIT"); !s) {
        // A failed COMMIT can leave the transaction open, and the next batch's BEGIN would then
        // fail on this connection.
        c.exec("ROLLBACK");
        for (Waiting* w : batch) w->result = s;
        committed_.clear();
        return;
    }
    runCommitted();
}

Result<Transaction> Transaction::begin(Conn& c) {
    if (Status s = c.exec("BEGIN"); !s) return s.error();
    return Transaction(&c);
}

Status Transaction::commit() {
    Status s = c_->exec("COMMIT");
    // Kept on failure, so the destructor still rolls back.
    if (s) c_ = nullptr;
    return s;
}

}  // namespace qm::sql
