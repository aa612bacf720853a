// The store's inside, shared by its units (store, seed, import).
#pragma once

#include <atomic>

#include "sqlite_util.h"
#include "store.h"

namespace qm {

inline std::string_view columnText(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string_view(p, sqlite3_column_bytes(s, i)) : std::string_view();
}

constexpr const char* kMetaUpsert =
    "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value";

enum class Keep { all, archived, active };

// Reads (id, data) rows into documents in the text form.
inline Result<Documents> scanRows(sql::Conn& conn, sql::Stmt& stmt, Keep keep, size_t expectedBytes) {
    Documents docs(expectedBytes);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        bool archived = false;
        if (Status s = docs.append(columnText(stmt.get(), 1), sqlite3_column_int64(stmt.get(), 0),
                                   keep == Keep::all ? nullptr : &archived);
            !s)
            return s.error();
        if (keep != Keep::all && archived != (keep == Keep::archived)) docs.dropLast();
    }
    if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    return docs;
}

struct Store::Impl {
    explicit Impl(std::string path) : pool(std::move(path)) {}
    sql::Pool pool;

    // Borrows a connection, prepares `text`, applies `bind` and gives the
    // statement to `use`, whose result (a Status or a Result) is returned.
    template <class R, class Bind, class Use>
    R withStatement(const std::string& text, Bind bind, Use use) {
        auto conn = pool.acquire();
        if (!conn) return conn.error();
        auto prepared = (*conn)->prepare(text);
        if (!prepared) return prepared.error();
        sql::Stmt stmt(*prepared);
        bind(stmt);
        return use(**conn, stmt);
    }

    // Runs one statement that changes rows.
    template <class Bind>
    Status run(const std::string& text, Bind bind) {
        auto conn = pool.acquire();
        if (!conn) return conn.error();
        return sql::run(**conn, text, bind);
    }

    // `sizeHint`, when given, remembers how large this read's text was last
    // time, so the next one reserves its buffer once instead of growing it.
    template <class Bind>
    Result<Documents> query(const std::string& text, Keep keep, Bind bind, std::atomic<size_t>* sizeHint = nullptr) {
        return withStatement<Result<Documents>>(text, bind, [&](sql::Conn& conn, sql::Stmt& stmt) {
            auto docs = scanRows(conn, stmt, keep, sizeHint ? sizeHint->load(std::memory_order_relaxed) : 0);
            if (docs && sizeHint) sizeHint->store(docs->textSize() + docs->textSize() / 8, std::memory_order_relaxed);
            return docs;
        });
    }

    // Full reads, by collection and for the two list splits.
    std::atomic<size_t> fullReadSize[4] = {};
    std::atomic<size_t> listSplitSize[2] = {};
};

}  // namespace qm
