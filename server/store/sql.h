// Small owners for SQLite handles: a connection with its statement cache, a
// borrowed statement, a pool of connections and a transaction. They know
// nothing of what the tables hold.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.h"

namespace qm::sql {

inline Error engineError(sqlite3* db) { return Error{sqlite3_errmsg(db)}; }

// One connection with its cache of prepared statements. Used by one thread
// at a time.
class Conn {
public:
    static Result<std::unique_ptr<Conn>> open(const std::string& path);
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

// A lock handed to its waiters in the order they asked for it. The writes of
// one process go through it, so they queue here instead of in the engine's
// busy handler, which sleeps and retries and can let one writer lose the race
// again and again until its time-out; the engine's lock then only has to
// settle races with other processes.
class FifoLock {
public:
    void lock() {
        std::unique_lock guard(mu_);
        if (!held_) {
            held_ = true;
            return;
        }
        Waiter me;
        waiters_.push_back(&me);
        me.wake.wait(guard, [&] { return me.granted; });
    }
    // Passes the lock straight to the first waiter, so no later arrival can
    // take it in between.
    void unlock() {
        std::lock_guard guard(mu_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        Waiter* next = waiters_.front();
        waiters_.pop_front();
        next->granted = true;
        next->wake.notify_one();
    }

private:
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
    };
    std::mutex mu_;
    std::deque<Waiter*> waiters_;
    bool held_ = false;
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
