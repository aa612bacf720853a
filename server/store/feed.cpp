/*
 * Builds and runs the SQL of an ordered change log whose rows are written by database triggers as
 * tables change. install() comes first, because head(), since() and prune() query the tables it
 * creates; restarted() calls it itself. A reader passes its position to since() and gets the later
 * rows, or an empty optional when the row numbers show a gap. prune() shortens the log from its
 * low end, while restarted() makes a gap on purpose.
 */
#include "feed.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace qm::feed {

namespace {

// Epoch milliseconds of the statement's time, as SQLite reads the clock.
constexpr std::string_view kNow = "CAST(round((julianday('now') - 2440587.5) * 86400000.0) AS INTEGER)";

// IF NOT EXISTS leaves a trigger already in the database as it is, so a changed trigger body
// reaches existing files only if the old one is dropped first.
std::string schema() {
    // seq is the row id: the next one is one past the largest, which pruning
    // never removes.
    std::string out =
        "CREATE TABLE IF NOT EXISTS feed (seq INTEGER PRIMARY KEY, coll INTEGER NOT NULL, ref INTEGER NOT NULL,"
        " deleted INTEGER NOT NULL, at INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS feed_positions (consumer TEXT PRIMARY KEY, seq INTEGER NOT NULL);";
    // One trigger per table and kind of change; coll is the Collection's value.
    const char* tables[] = {"lists", "fields", "items", "groups"};
    // The position in `tables` becomes the stored coll, so reordering the names would mislabel
    // changes: items must stay 2.
    for (int coll = 0; coll < 4; ++coll) {
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            // A DELETE trigger has only the OLD row to read the id from.
            const bool deleted = std::string_view(event) == "DELETE";
            out += std::string("CREATE TRIGGER IF NOT EXISTS feed_") + tables[coll] + "_" + event + " AFTER " + event +
                   " ON " + tables[coll] + " BEGIN INSERT INTO feed (coll, ref, deleted, at) VALUES (" +
                   std::to_string(coll) + ", " + (deleted ? "OLD" : "NEW") + ".id, " + (deleted ? "1" : "0") + ", ";
            out += kNow;
            out += "); END;";
        }
    }
    // The views' own change log of earlier versions.
    for (const char* table : {"items", "fields", "lists"}) {
        for (const char* event : {"insert", "update", "delete"})
            out += std::string("DROP TRIGGER IF EXISTS views_log_") + table + "_" + event + ";";
    }
    out += "DROP TRIGGER IF EXISTS views_log_prune; DROP TABLE IF EXISTS views_log;";
    return out;
}

// Expects a query that gives a row even on an empty table, as the coalesced aggregates here do; no
// row counts as an error.
Result<int64_t> scalar(sql::Conn& conn, std::string_view text) {
    auto prepared = conn.prepare(text);
    if (!prepared) return prepared.error();
    sql::Stmt stmt(*prepared);
    if (stmt.step() != SQLITE_ROW) return sql::engineError(conn.db());
    return stmt.columnInt64(0);
}

}  // namespace

Status install(sql::Conn& conn) {
    static const std::string text = schema();
    return conn.exec(text.c_str());
}

Result<int64_t> head(sql::Conn& conn) { return scalar(conn, "SELECT coalesce(max(seq), 0) FROM feed"); }

Result<std::optional<std::vector<Row>>> since(sql::Conn& conn, int64_t seq, size_t limit) {
    auto top = head(conn);
    if (!top) return top.error();
    if (seq > *top) return std::optional<std::vector<Row>>();
    auto oldest = scalar(conn, "SELECT coalesce(min(seq), 0) FROM feed");
    if (!oldest) return oldest.error();
    // With rows 5 to 9 kept, position 4 misses nothing (5 < 5 fails), but position 3 has lost row
    // 4.
    if (*oldest > 0 && seq + 1 < *oldest) return std::optional<std::vector<Row>>();
    std::vector<Row> rows;
    if (*top == seq) return std::optional(std::move(rows));
    auto prepared = conn.prepare("SELECT seq, coll, ref, deleted, at FROM feed WHERE seq > ? ORDER BY seq LIMIT ?");
    if (!prepared) return prepared.error();
    sql::Stmt stmt(*prepared);
    stmt.bind(1, seq);
    // A larger limit would turn negative in the cast, which SQLite takes as no limit.
    stmt.bind(2, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        rows.push_back(Row{stmt.columnInt64(0), static_cast<int>(stmt.columnInt64(1)), stmt.columnInt64(2),
                           stmt.columnInt64(3) != 0, stmt.columnInt64(4)});
    }
    // An error also ends the loop; without this check a partial list would pass for a complete
    // one.
    if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    return std::optional(std::move(rows));
}

// With a previous head of 10 and a copied head of 7, the row kept gets seq 12, and a reader at 10
// finds the gap because 11 < 12.
Status restarted(sql::Conn& conn, int64_t previousHead) {
    if (Status s = install(conn); !s) return s;
    auto copied = head(conn);
    if (!copied) return copied.error();
    // Two past the larger: every reader's position, less one, is then below
    // the one row kept, which is a change of list 0 (no list has that id).
    const int64_t seq = std::max(previousHead, *copied) + 2;
    if (Status s = conn.exec("DELETE FROM feed"); !s) return s;
    return sql::run(conn,
                    "INSERT INTO feed (seq, coll, ref, deleted, at) VALUES (?, 0, 0, 0, " + std::string(kNow) + ")",
                    [&](sql::Stmt& stmt) { stmt.bind(1, seq); });
}

Status prune(sql::Conn& conn, int64_t low) {
    // With no durable positions the coalesce falls back to `low`.
    return sql::run(conn,
                    "DELETE FROM feed WHERE seq <= ?1 AND seq < (SELECT max(seq) FROM feed)"
                    " AND seq <= coalesce((SELECT min(seq) FROM feed_positions), ?1)",
                    [&](sql::Stmt& stmt) { stmt.bind(1, low); });
}

}  // namespace qm::feed
