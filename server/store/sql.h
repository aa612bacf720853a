// Small owners for SQLite handles: a connection with its statement cache, a
// borrowed statement, a pool of connections and a transaction. They know
// nothing of what the tables hold.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.h"

namespace qm::sql {

// The kind of a failure by the engine's result code.
inline ErrorKind kindOfCode(int code) {
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ErrorKind::busy;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return ErrorKind::damaged;
        case SQLITE_CONSTRAINT: return ErrorKind::conflict;
        default: return ErrorKind::internal;
    }
}

inline Error engineError(sqlite3* db) { return Error{sqlite3_errmsg(db), kindOfCode(sqlite3_errcode(db))}; }

// One connection with its cache of prepared statements. Used by one thread
// at a time.
class Conn {
public:
    // Read-write, created if absent, busy_timeout 5000 and WAL.
    static Result<std::unique_ptr<Conn>> open(const std::string& path);
    // With sqlite3_open_v2's `flags` (SQLITE_OPEN_NOMUTEX added), then
    // busy_timeout 5000 and `pragmas` ("" for none). For files other than
    // the live database: snapshots, their checks, a file to restore.
    static Result<std::unique_ptr<Conn>> open(const std::string& path, int flags, const char* pragmas);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    sqlite3* db() const { return db_; }
    // A prepared statement for `sql`, kept for the life of the connection.
    Result<sqlite3_stmt*> prepare(std::string_view sql);
    Status exec(const char* sql);

private:
    // Looked up by the statement text as given, without copying it per call.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    explicit Conn(sqlite3* db) : db_(db) {}
    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
};

// A borrowed cached statement: reset and unbound when the borrow ends, so the
// next user finds it clean and no read transaction stays open.
class Stmt {
public:
    explicit Stmt(sqlite3_stmt* s) : s_(s) {}
    ~Stmt() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    sqlite3_stmt* get() const { return s_; }
    void bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
    void bind(int i, std::string_view v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    int step() { return sqlite3_step(s_); }
    int64_t columnInt64(int i) const { return sqlite3_column_int64(s_, i); }
    // The text of column `i` of the current row, valid until the next step;
    // "" for NULL.
    std::string_view columnText(int i) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        return p ? std::string_view(p, sqlite3_column_bytes(s_, i)) : std::string_view();
    }

private:
    sqlite3_stmt* s_;
};

// Prepares `sql` on `conn` (cached), applies `bind` and runs it to its end.
template <class Bind>
Status run(Conn& conn, std::string_view sql, Bind bind) {
    auto prepared = conn.prepare(sql);
    if (!prepared) return prepared.error();
    Stmt stmt(*prepared);
    bind(stmt);
    if (stmt.step() != SQLITE_DONE) return engineError(conn.db());
    return {};
}

// The database's size in bytes (pages times the page size); 0 when unknown.
// A size hint for buffers that will hold its documents as text.
size_t fileBytes(Conn& conn);

// Connections handed out one per caller; several at once, so that readers
// are not queued behind a writer (the database runs in WAL mode).
class Pool {
public:
    explicit Pool(std::string path) : path_(std::move(path)) {}

    class Lease {
    public:
        Lease(Pool* pool, std::unique_ptr<Conn> c) : pool_(pool), c_(std::move(c)) {}
        Lease(Lease&&) = default;
        ~Lease() {
            if (c_) pool_->release(std::move(c_));
        }
        Conn* operator->() const { return c_.get(); }
        Conn& operator*() const { return *c_; }

    private:
        Pool* pool_;
        std::unique_ptr<Conn> c_;
    };

    Result<Lease> acquire();
    void add(std::unique_ptr<Conn> c) { release(std::move(c)); }
    void close();

private:
    void release(std::unique_ptr<Conn> c);

    static constexpr size_t kMaxIdle = 16;
    std::string path_;
    std::mutex mu_;  // guards the idle list only; statements run outside it
    std::vector<std::unique_ptr<Conn>> idle_;
    bool closed_ = false;
};

// The writes of one process, in the order they arrive. Each waits in line
// here rather than in the engine's busy handler, which sleeps and retries and
// can let one writer lose the race again and again until its time-out; the
// engine's lock then only settles races with other processes.
//
// The first write in line runs every write queued behind it along with its
// own, in one transaction: one commit, and so one sync to disk, for all of
// them, and no write is answered before its commit. A write that fails is
// undone alone (a failing statement leaves the transaction as it was), unless
// the engine gave up the whole transaction, which then fails every write of
// it. A write marked `alone` brings its own transaction and runs by itself.
//
// Every batch runs on the same connection, held from the first write to
// close(): what "PRAGMA data_version" reads there changes only when another
// connection (another process) commits, which is how a job learns of writes
// that did not pass through this line.
class WriteLine {
public:
    using Job = std::function<Status(Conn&)>;

    explicit WriteLine(Pool& pool) : pool_(pool) {}
    Status submit(Job job, bool alone = false);

    // Only from inside a running job: `fn` runs once that job's writes are
    // committed, in the line's turn (so in commit order, before the next
    // batch starts); it is dropped when the job fails or its batch is not
    // committed.
    void afterCommit(std::function<void()> fn) { committed_.push_back(std::move(fn)); }

    // Gives the line's connection back to the pool. Nothing may be submitted
    // after it.
    void close();

private:
    struct Waiting {
        Job job;
        bool alone;
        Status result;
        bool done = false;
    };
    void runBatch(const std::vector<Waiting*>& batch);
    void runCommitted();

    static constexpr size_t kMaxBatch = 256;
    Pool& pool_;
    std::mutex mu_;
    std::condition_variable turn_;
    std::deque<Waiting*> queue_;
    bool writing_ = false;
    // Used by the batch that has the turn only.
    std::unique_ptr<Pool::Lease> conn_;
    std::vector<std::function<void()>> committed_;
};

// An explicit transaction that rolls back unless committed.
class Transaction {
public:
    static Result<Transaction> begin(Conn& c);
    Transaction(Transaction&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    ~Transaction() {
        if (c_) c_->exec("ROLLBACK");
    }
    Status commit();

private:
    explicit Transaction(Conn* c) : c_(c) {}
    Conn* c_;
};

}  // namespace qm::sql
