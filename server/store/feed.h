// The change feed: one ordered log of the committed changes to lists,
// fields, items and groups, in the database file itself.
//
// Triggers on the four tables append a row (seq, coll, ref, deleted, at) in
// the transaction of the change, whatever connection makes it: this store's
// writes, a second Quillmark on the same file, a restore's refill, a hand
// edit. So the feed commits with the change or not at all, survives kill -9,
// and its order is the order of the commits (SQLite has one writer at a
// time, and seq is the next row id).
//
// Its readers (the views' index, the search index, sync) each keep their own
// position, the seq of the last change they have taken in. The feed is pruned
// below the lowest position that is still held (see Store's feed members);
// the newest row is never pruned, so that seq only grows. A reader whose
// position is below the oldest row kept, less one, has missed changes and
// reads everything again.
//
// Internal to the store library: the store, the views and search use it on
// their own connections; everyone else goes through Store.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "result.h"
#include "sql.h"

namespace qm::feed {

// Past this many changes since a reader last looked, reading everything is
// cheaper than following the changes one by one.
constexpr int64_t kReplayLimit = 2000;

// Creates the feed, its triggers and the table of durable positions, and
// drops the views' change log of earlier versions, which the feed replaces.
// Idempotent; run by every open and after a restore.
Status install(sql::Conn& conn);

// The newest seq, 0 when the feed is empty.
Result<int64_t> head(sql::Conn& conn);

// One row of the feed. `coll` is the Collection's value.
struct Row {
    int64_t seq;
    int coll;
    int64_t ref;
    bool deleted;
    int64_t at;
};

// The rows after `seq`, ascending, at most `limit`; nothing (no error) when
// rows after `seq` have been pruned or `seq` is past the head, so that the
// reader must read everything again. Run it inside a read transaction with
// whatever else the reader reads.
Result<std::optional<std::vector<Row>>> since(sql::Conn& conn, int64_t seq, size_t limit);

// After the whole file was replaced under the feed (a restore copies the
// pages of another file, feed included): the feed restarts past every seq
// that `previousHead` or the copied file knew, with a gap that every reader
// sees, so that each reads everything again. On the connection that copied.
Status restarted(sql::Conn& conn, int64_t previousHead);

// Deletes the rows at or below `low` (a reader's position) and below the
// head, and below every durable position.
Status prune(sql::Conn& conn, int64_t low);

// A reader in memory (the views' index, the search index): the position up
// to which it has taken in the feed, which pruning keeps above; -1 while it
// holds nothing (not built yet).
class Hold {
public:
    int64_t get() const { return pos_.load(std::memory_order_acquire); }
    void set(int64_t pos) { pos_.store(pos, std::memory_order_release); }

private:
    std::atomic<int64_t> pos_{-1};
};

}  // namespace qm::feed
