// The document store: four collections of JSON documents and a small
// key/value table in one SQLite file.
//
// The store reads only three keys of a document: `id` (always the row id),
// `listId` (copied into a column of fields and items) and `archived` (only the
// boolean true counts). Every other key passes through untouched.
//
// Thread safety: one Store is shared by every request thread. Each thread
// borrows one of several connections, so readers keep reading while a writer
// writes (write-ahead log). The writes of this process take turns, first come
// first served, through one lock of the store's own; only a writer of another
// process (a second instance on the same file) is waited for by the engine,
// up to 5000 ms (busy timeout), after which its busy error is returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents.h"
#include "json.h"
#include "result.h"

namespace qm {

namespace sql {
class Conn;
}  // namespace sql
class SearchIndex;

enum class Collection { lists, fields, items, groups };
const char* collectionName(Collection c);

using Document = json::Object;

// One committed change, as the change feed holds it: row `id` of `coll` was
// inserted or updated, or with `deleted` deleted, at `at` (epoch
// milliseconds, the clock of the process that wrote it). `seq` grows with
// every change, in the order of the commits.
struct Change {
    int64_t seq;
    Collection coll;
    int64_t id;
    bool deleted;
    int64_t at;
};

class ViewIndex;  // views.h
class Store {
public:
    // Opens (creating if absent) the database file with busy_timeout(5000)
    // and journal_mode(WAL) on every connection, and runs the schema batch.
    // Errors carry the engine's message.
    static Result<std::unique_ptr<Store>> openStore(const std::string& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Closes every connection. Safe to call twice; nothing may run after it.
    void close();

    // The database file's path, as opened.
    const std::string& path() const;
    // The system views' index of this store (views.h), which lives as long
    // as it.
    ViewIndex& views();

    // The change feed: every committed change to lists, fields, items and
    // groups, by any connection to the file, in commit order (feed.h tells
    // how). Its readers each keep their own position, the seq of the last
    // change they took in: the views' index and the search index in memory,
    // others (sync) durably, by name, in the file. A new reader reads the
    // documents themselves and starts at feedHead().
    //
    // The newest committed seq, 0 when there is none (or it cannot be read:
    // feedHeadResult() says which).
    int64_t feedHead();
    Result<int64_t> feedHeadResult();
    // The changes after `seq`, ascending, at most `limit`. Fails when some
    // of them are no longer kept (pruned, or the file was restored from a
    // snapshot since), or `seq` is past the head: the reader must read
    // everything again.
    Result<std::vector<Change>> changesSince(int64_t seq, size_t limit);
    // The durable position of reader `consumer`: the feed keeps every change
    // after it until it is acknowledged further (or forgotten). `seq` is
    // from 0 to the head.
    Status feedAcknowledge(const std::string& consumer, int64_t seq);
    // 0 when `consumer` never acknowledged.
    Result<int64_t> feedPosition(const std::string& consumer);
    // The reader `consumer` holds nothing back any more.
    Status feedForget(const std::string& consumer);

    // A missing key gives "" and no error.
    Result<std::string> metaGet(const std::string& key);
    Status metaSet(const std::string& key, const std::string& value);

    // Every document of the collection, in ascending id. A stored text that is
    // not a JSON object (or empty, or null) is left out and named in the
    // result's skipped(); the row stays as it is. (So in the two below too.)
    Result<Documents> queryAll(Collection c);
    // Only for fields and items: the documents whose listId column equals id.
    Result<Documents> queryByListId(Collection c, int64_t listId);
    // Lists whose `archived` is the boolean true (flag set) or every other
    // list (flag clear), in ascending id.
    Result<Documents> listAll(bool archived);
    // Fails with "sql: no rows in result set" when no row has the id.
    Result<json::Raw> getByID(Collection c, int64_t id);

    // Stores the whole document (an `id` inside is written but plays no
    // part) and gives the new row id; the document is not changed. For fields
    // and items the listId column is the document's readable `listId`, else 0.
    Result<int64_t> insert(Collection c, const Document& doc);
    // Replaces the stored document whose row id is the document's `id`;
    // "missing id" when it has no readable `id`. An id that no row has
    // changes nothing and is no error.
    Status update(Collection c, const Document& doc);
    // No error when no row matches.
    Status deleteByID(Collection c, int64_t id);
    Status deleteByListId(Collection c, int64_t listId);

    // Search across the items: those of active lists (with `archived`, of
    // archived lists too) that contain every word of `query` (queryWords,
    // fold.h) in some text value, best first, at most `limit`, in the text
    // form with their ids. What is searched and how hits rank: search.h. A
    // blank query answers none. The first search builds the index in memory
    // (all items are read once); every later one sees every committed write,
    // through the change feed.
    Result<Documents> search(std::string_view query, bool archived, size_t limit);
    // The search index is built again from the database at the next search.
    Status resetSearch();

    // For another unit of the store that writes several rows as one change
    // (trash.h): `fn` runs on the write line's connection in its turn, inside
    // a savepoint of its own, so that all of its statements are kept or none
    // (also when the line runs it in one transaction with other writes).
    // `fn`'s failure is given back unchanged. The derived indexes learn of
    // its rows through the change feed, as of every write.
    Status change(const std::function<Status(sql::Conn&)>& fn);

    // What the `fill` of replaceContents writes through.
    class Refill {
    public:
        // Stores the whole document as the row `id` of lists, fields or
        // items; the listId column as for insert.
        Status insert(Collection c, int64_t id, const Document& doc);
        Status metaSet(const std::string& key, const std::string& value);

    private:
        friend class Store;
        struct Tables;
        explicit Refill(Tables& t) : t_(t) {}
        Tables& t_;
    };

    // In one transaction: empties items, fields and lists (groups and meta
    // keep their rows), runs `fill`, then moves each of the three tables'
    // next id to one past the largest id that `fill` inserted there (1 when
    // none was above 0), and commits. A failure of `fill`, given back
    // unchanged, or of the engine leaves the database as it was.
    Status replaceContents(const std::function<Status(Refill&)>& fill);

private:
    struct Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Epoch milliseconds of the system clock.
int64_t nowMillis();

// The statements that make the store's tables and indexes where they are
// missing, as openStore runs them (for a database written elsewhere, such as
// the one a restore builds).
const char* storeSchema();

}  // namespace qm
