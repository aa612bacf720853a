#include "store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <type_traits>

#include "feed.h"
#include "fold.h"
#include "search.h"
#include "sql.h"
#include "views.h"

namespace qm {

namespace {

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

bool hasListId(Collection c) { return c == Collection::fields || c == Collection::items; }

enum class Keep { all, archived, active };

// Reads (id, data) rows of `table` into documents in the text form. A row
// that cannot be read is left out and named (Documents::skipped).
Result<Documents> scanRows(sql::Conn& conn, sql::Stmt& stmt, Keep keep, size_t expectedBytes, const char* table) {
    Documents docs(expectedBytes);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        bool archived = false;
        if (Status s = docs.append(stmt.columnText(1), stmt.columnInt64(0), keep == Keep::all ? nullptr : &archived);
            !s) {
            docs.skip(std::string(table) + " id=" + std::to_string(stmt.columnInt64(0)));
            continue;
        }
        if (keep != Keep::all && archived != (keep == Keep::archived)) docs.dropLast();
    }
    if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    return docs;
}

// Writes one document, whose text form is `data`, as a new row on `conn`: as
// row `id` when given, else the engine picks the id. The listId column of
// fields and items is the document's readable `listId`, else 0.
Status insertRow(sql::Conn& conn, Collection c, std::optional<int64_t> id, const Document& doc,
                 const std::string& data) {
    const bool withList = hasListId(c);
    std::string text = std::string("INSERT INTO ") + collectionName(c) + " (";
    if (id) text += "id, ";
    if (withList) text += "listId, ";
    text += "data) VALUES (";
    if (id) text += "?, ";
    if (withList) text += "?, ";
    text += "?)";
    return sql::run(conn, text, [&](sql::Stmt& s) {
        int i = 1;
        if (id) s.bind(i++, *id);
        if (withList) s.bind(i++, json::getID64(doc, "listId").first);
        s.bind(i, data);
    });
}

Status metaUpsert(sql::Conn& conn, const std::string& key, const std::string& value) {
    return sql::run(conn,
                    "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                    [&](sql::Stmt& s) {
                        s.bind(1, key);
                        s.bind(2, value);
                    });
}

// The next id the engine gives out in `table` follows `maxId`.
Status setSequence(sql::Conn& conn, std::string_view table, int64_t maxId) {
    Status s = sql::run(conn, "UPDATE sqlite_sequence SET seq=? WHERE name=?", [&](sql::Stmt& stmt) {
        stmt.bind(1, maxId);
        stmt.bind(2, table);
    });
    if (!s || sqlite3_changes(conn.db()) > 0) return s;
    return sql::run(conn, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", [&](sql::Stmt& stmt) {
        stmt.bind(1, table);
        stmt.bind(2, maxId);
    });
}

}  // namespace

// The feed is pruned after every this many writes of this process.
constexpr int kPruneEvery = 1024;

struct Store::Impl {
    explicit Impl(std::string path) : path(path), pool(std::move(path)) {}
    const std::string path;
    sql::Pool pool;
    sql::WriteLine writes{pool};
    SearchIndex search{pool};
    feed::Hold viewsHold;
    std::shared_ptr<ViewIndex> views = makeViewIndex(path, viewsHold);
    std::atomic<int> writesSincePrune{0};

    // Every read: borrows a connection, prepares `text`, applies `bind` and
    // gives the statement to `use`, whose result (a Result) is returned.
    template <class R, class Bind, class Use>
    R read(const std::string& text, Bind bind, Use use) {
        auto conn = pool.acquire();
        if (!conn) return conn.error();
        auto prepared = (*conn)->prepare(text);
        if (!prepared) return prepared.error();
        sql::Stmt stmt(*prepared);
        bind(stmt);
        return use(**conn, stmt);
    }

    // `sizeHint`, when given, remembers how large this read's text was last
    // time, so the next one reserves its buffer once instead of growing it.
    // The first one reserves the size of the database file: more than the
    // text of any one table, but memory that is reserved and not written
    // costs nothing, while growing in steps copies and faults in the text
    // several times over.
    template <class Bind>
    Result<Documents> query(Collection c, const std::string& text, Keep keep, Bind bind,
                            std::atomic<size_t>* sizeHint = nullptr) {
        return read<Result<Documents>>(text, bind, [&](sql::Conn& conn, sql::Stmt& stmt) {
            size_t expected = sizeHint ? sizeHint->load(std::memory_order_relaxed) : 0;
            if (sizeHint && expected == 0) expected = sql::fileBytes(conn);
            auto docs = scanRows(conn, stmt, keep, expected, collectionName(c));
            if (docs && sizeHint) sizeHint->store(docs->textSize() + docs->textSize() / 8, std::memory_order_relaxed);
            return docs;
        });
    }

    // Every write: waits its turn in the write line and runs `fn` (giving a
    // Status or a Result) on the line's connection, inside the transaction of
    // its batch unless `alone`. Reads take no turn: in WAL mode they go on
    // beside the writer.
    template <class R, class Fn>
    R write(Fn fn, bool alone = false) {
        std::optional<R> out;
        Status s = writes.submit(
            [&](sql::Conn& conn) -> Status {
                out.emplace(fn(conn));
                if constexpr (std::is_same_v<R, Status>) {
                    return *out;
                } else {
                    return out->status();
                }
            },
            alone);
        // A batch that failed as a whole fails this write too, whatever it gave.
        if (!s) return s.error();
        if (writesSincePrune.fetch_add(1, std::memory_order_relaxed) + 1 >= kPruneEvery) {
            writesSincePrune.store(0, std::memory_order_relaxed);
            // A failed pruning is tried again at the next round; the write stands.
            writes.submit([this](sql::Conn& conn) { return pruneFeed(conn); });
        }
        return std::move(*out);
    }

    // Below the lowest position held: the durable ones (in the statement)
    // and those of the readers in memory. A reader in memory that is further
    // behind than it would follow reads everything again anyway, and holds
    // nothing back.
    Status pruneFeed(sql::Conn& conn) {
        auto head = feed::head(conn);
        if (!head) return head.error();
        int64_t low = *head;
        for (const feed::Hold* hold : {&search.hold(), static_cast<const feed::Hold*>(&viewsHold)}) {
            const int64_t at = hold->get();
            if (at >= 0 && at >= *head - feed::kReplayLimit) low = std::min(low, at);
        }
        return feed::prune(conn, low);
    }

    // Runs one statement that changes rows.
    template <class Bind>
    Status run(const std::string& text, Bind bind) {
        return write<Status>([&](sql::Conn& conn) { return sql::run(conn, text, bind); });
    }

    // Full reads, by collection and for the two list splits.
    std::atomic<size_t> fullReadSize[4] = {};
    std::atomic<size_t> listSplitSize[2] = {};
};

const char* collectionName(Collection c) {
    switch (c) {
        case Collection::lists: return "lists";
        case Collection::fields: return "fields";
        case Collection::items: return "items";
        case Collection::groups: return "groups";
    }
    return "";
}

const char* storeSchema() { return kSchema; }

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() { close(); }

Result<std::unique_ptr<Store>> Store::openStore(const std::string& path) {
    auto conn = sql::Conn::open(path);
    if (!conn) return conn.error();
    if (Status s = (*conn)->exec(kSchema); !s) return s.error();
    if (Status s = feed::install(**conn); !s) return s.error();
    auto impl = std::make_unique<Impl>(path);
    impl->pool.add(std::move(*conn));
    return std::unique_ptr<Store>(new Store(std::move(impl)));
}

void Store::close() {
    if (!impl_) return;
    impl_->writes.close();
    impl_->pool.close();
}

const std::string& Store::path() const { return impl_->path; }

ViewIndex& Store::views() { return *impl_->views; }

int64_t Store::feedHead() {
    auto head = feedHeadResult();
    return head ? *head : 0;
}

Result<int64_t> Store::feedHeadResult() {
    auto conn = impl_->pool.acquire();
    if (!conn) return conn.error();
    return feed::head(**conn);
}

Result<std::vector<Change>> Store::changesSince(int64_t seq, size_t limit) {
    auto conn = impl_->pool.acquire();
    if (!conn) return conn.error();
    auto txn = sql::Transaction::begin(**conn);
    if (!txn) return txn.error();
    auto rows = feed::since(**conn, seq, limit);
    if (!rows) return rows.error();
    if (!*rows) return Error{"the changes after " + std::to_string(seq) + " are no longer kept", ErrorKind::gone};
    std::vector<Change> out;
    out.reserve((*rows)->size());
    for (const feed::Row& r : **rows)
        out.push_back(Change{r.seq, static_cast<Collection>(r.coll), r.ref, r.deleted, r.at});
    if (Status s = txn->commit(); !s) return s.error();
    return out;
}

Status Store::feedAcknowledge(const std::string& consumer, int64_t seq) {
    return impl_->write<Status>([&](sql::Conn& conn) -> Status {
        auto head = feed::head(conn);
        if (!head) return head.error();
        if (seq < 0 || seq > *head)
            return Error{"feed position " + std::to_string(seq) + " is not between 0 and " + std::to_string(*head),
                         ErrorKind::badInput};
        return sql::run(conn,
                        "INSERT INTO feed_positions (consumer, seq) VALUES (?, ?)"
                        " ON CONFLICT(consumer) DO UPDATE SET seq=excluded.seq",
                        [&](sql::Stmt& s) {
                            s.bind(1, consumer);
                            s.bind(2, seq);
                        });
    });
}

Result<int64_t> Store::feedPosition(const std::string& consumer) {
    return impl_->read<Result<int64_t>>(
        "SELECT seq FROM feed_positions WHERE consumer=?", [&](sql::Stmt& s) { s.bind(1, consumer); },
        [](sql::Conn& conn, sql::Stmt& stmt) -> Result<int64_t> {
            const int rc = stmt.step();
            if (rc == SQLITE_DONE) return int64_t{0};
            if (rc != SQLITE_ROW) return sql::engineError(conn.db());
            return stmt.columnInt64(0);
        });
}

Status Store::feedForget(const std::string& consumer) {
    return impl_->run("DELETE FROM feed_positions WHERE consumer=?", [&](sql::Stmt& s) { s.bind(1, consumer); });
}

Result<std::string> Store::metaGet(const std::string& key) {
    return impl_->read<Result<std::string>>(
        "SELECT value FROM meta WHERE key=?", [&](sql::Stmt& s) { s.bind(1, key); },
        [](sql::Conn& conn, sql::Stmt& stmt) -> Result<std::string> {
            const int rc = stmt.step();
            if (rc == SQLITE_DONE) return std::string();
            if (rc != SQLITE_ROW) return sql::engineError(conn.db());
            return std::string(stmt.columnText(0));
        });
}

Status Store::metaSet(const std::string& key, const std::string& value) {
    return impl_->write<Status>([&](sql::Conn& conn) { return metaUpsert(conn, key, value); });
}

Result<Documents> Store::queryAll(Collection c) {
    return impl_->query(
        c, std::string("SELECT id, data FROM ") + collectionName(c), Keep::all, [](sql::Stmt&) {},
        &impl_->fullReadSize[static_cast<int>(c)]);
}

Result<Documents> Store::queryByListId(Collection c, int64_t listId) {
    return impl_->query(c, std::string("SELECT id, data FROM ") + collectionName(c) + " WHERE listId=?", Keep::all,
                        [&](sql::Stmt& s) { s.bind(1, listId); });
}

Result<Documents> Store::listAll(bool archived) {
    return impl_->query(
        Collection::lists, "SELECT id, data FROM lists", archived ? Keep::archived : Keep::active, [](sql::Stmt&) {},
        &impl_->listSplitSize[archived ? 1 : 0]);
}

Result<json::Raw> Store::getByID(Collection c, int64_t id) {
    return impl_->read<Result<json::Raw>>(
        std::string("SELECT data FROM ") + collectionName(c) + " WHERE id=?", [&](sql::Stmt& s) { s.bind(1, id); },
        [&](sql::Conn& conn, sql::Stmt& stmt) -> Result<json::Raw> {
            const int rc = stmt.step();
            if (rc == SQLITE_DONE) return Error{"sql: no rows in result set", ErrorKind::notFound};
            if (rc != SQLITE_ROW) return sql::engineError(conn.db());
            return json::canonicalStored(stmt.columnText(0), id);
        });
}

Result<int64_t> Store::insert(Collection c, const Document& doc) {
    const std::string data = json::toText(doc);
    return impl_->write<Result<int64_t>>([&](sql::Conn& conn) -> Result<int64_t> {
        if (Status s = insertRow(conn, c, std::nullopt, doc, data); !s) return s.error();
        // The row id belongs to this connection, which no one else uses meanwhile.
        return static_cast<int64_t>(sqlite3_last_insert_rowid(conn.db()));
    });
}

Status Store::update(Collection c, const Document& doc) {
    // Plain names, not a structured binding: the lambdas below capture the id.
    const auto idRead = json::getID64(doc, "id");
    if (!idRead.second) return Error{"missing id", ErrorKind::badInput};
    const int64_t id = idRead.first;
    const std::string text = json::toText(doc);
    if (hasListId(c)) {
        const int64_t listId = json::getID64(doc, "listId").first;
        return impl_->run(std::string("UPDATE ") + collectionName(c) + " SET listId=?, data=? WHERE id=?",
                          [&](sql::Stmt& s) {
                              s.bind(1, listId);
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

Status Store::deleteByListId(Collection c, int64_t listId) {
    return impl_->run(std::string("DELETE FROM ") + collectionName(c) + " WHERE listId=?",
                      [&](sql::Stmt& s) { s.bind(1, listId); });
}

Result<Documents> Store::search(std::string_view query, bool archived, size_t limit) {
    return impl_->search.search(queryWords(query), archived, limit);
}

Status Store::resetSearch() {
    impl_->search.reset();
    return {};
}

Status Store::change(const std::function<Status(sql::Conn&)>& fn) {
    return impl_->write<Status>([&](sql::Conn& conn) -> Status {
        // Alone on the line there is no transaction yet: take the write lock
        // first (IMMEDIATE), so that a change that reads before it writes is
        // not refused when another connection commits in between. Inside the
        // line's transaction, a savepoint undoes this change alone.
        const bool outer = sqlite3_get_autocommit(conn.db()) != 0;
        if (Status s = conn.exec(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT change"); !s) return s;
        Status s = fn(conn);
        if (s) s = conn.exec(outer ? "COMMIT" : "RELEASE change");
        if (!s) {
            if (outer) {
                (void)conn.exec("ROLLBACK");
            } else {
                (void)conn.exec("ROLLBACK TO change");
                (void)conn.exec("RELEASE change");
            }
        }
        return s;
    });
}

// The connection of the transaction, and the largest id inserted so far in
// lists, fields and items (by Collection's value).
struct Store::Refill::Tables {
    sql::Conn& conn;
    int64_t maxId[3] = {};
};

Status Store::Refill::insert(Collection c, int64_t id, const Document& doc) {
    if (c == Collection::groups) return Error{"groups are not replaced"};
    if (Status s = insertRow(t_.conn, c, id, doc, json::toText(doc)); !s) return s;
    int64_t& maxId = t_.maxId[static_cast<int>(c)];
    if (id > maxId) maxId = id;
    return {};
}

Status Store::Refill::metaSet(const std::string& key, const std::string& value) {
    return metaUpsert(t_.conn, key, value);
}

Status Store::replaceContents(const std::function<Status(Refill&)>& fill) {
    return impl_->write<Status>(
        [&](sql::Conn& conn) -> Status {
            auto txn = sql::Transaction::begin(conn);
            if (!txn) return txn.error();
            if (Status s = conn.exec("DELETE FROM items; DELETE FROM fields; DELETE FROM lists;"); !s) return s;
            Refill::Tables tables{conn};
            Refill refill(tables);
            if (Status s = fill(refill); !s) return s;
            for (Collection c : {Collection::lists, Collection::fields, Collection::items}) {
                if (Status s = setSequence(conn, collectionName(c), tables.maxId[static_cast<int>(c)]); !s) return s;
            }
            // The triggers have logged every row emptied and filled.
            return txn->commit();
        },
        true);
}

}  // namespace qm
