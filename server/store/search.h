// Search across every item: the folded texts of all items in memory, kept in
// step with the writes, and the lookup over them.
//
// Why in memory: a scan of the folded texts (about a third of the stored
// text) finds any substring, of one character as well as of ten, in a few
// milliseconds at 100,000 items, and keeping it in step costs a write a few
// microseconds after its commit. An FTS5 trigram table is as quick for three
// characters or more but not for the one- and two-character queries most
// Chinese searches are, and it adds its own pages to every commit.
//
// What an item offers to search: every string value in its `data` (texts,
// option labels), each string of an array there (the labels of a
// multiple-choice value) and the `text` of each object of such an array (the
// progress entries). Not keys, numbers, booleans, nor anything nested deeper.
// Values under the id of a time-of-day (`datetime`) field are skipped when
// searching, since "14:30" there is a time, not a text. Of a long value only
// the first 64 KB of its folded form is kept (kMaxFoldedValue): words past it
// are not found, though the value is stored and exported whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "documents.h"
#include "feed.h"
#include "result.h"

namespace qm {

namespace sql {
class Pool;
class Conn;
}  // namespace sql

// What a search may answer and how it ranks, from the lists and fields.
struct SearchScope {
    // Each list whose items may be answered, with the id of its name field
    // (its first `text` field by id), or 0 when it has none.
    std::unordered_map<int64_t, int64_t> nameFieldOfList;
    // Fields whose values are not searched.
    std::unordered_set<int64_t> skippedFields;
};

// Bytes of the folded form kept of one value.
inline constexpr size_t kMaxFoldedValue = size_t{64} << 10;

// The folded texts of many items. Not safe for concurrent use.
class TextIndex {
public:
    // What an item holds for the index, made from its stored text (a JSON
    // object; anything else holds nothing): its values folded, and its rank,
    // which is its `updatedAt`, else its `createdAt`, else 0.
    struct Folded {
        std::string text;
        int64_t rank = 0;
    };
    static Folded fold(std::string_view stored);

    // Sets what item `id` of list `listId` holds.
    void put(int64_t id, int64_t listId, std::string_view stored);
    void put(int64_t id, int64_t listId, const Folded& folded);
    void erase(int64_t id);
    void eraseListItems(int64_t listId);
    void clear();
    // Gives back the room reserved beyond what is held (after a build).
    void shrinkToFit();
    // Items that hold any text.
    size_t size() const { return where_.size(); }
    // Bytes of folded text held, and bytes of memory taken in all.
    size_t textBytes() const { return liveBytes_; }
    size_t memoryBytes() const;

    // The ids of the items of the scope's lists that contain every one of
    // `words` (folded, not empty) in some value, at most `limit` of them:
    // first those whose name field contains every word, then by rank, highest
    // first, then by id, highest first.
    std::vector<int64_t> find(const std::vector<std::string>& words, const SearchScope& scope, size_t limit) const;

private:
    struct Entry {
        int64_t id;
        int64_t listId;
        int64_t rank;
        size_t length;
        bool live;
    };
    void compactIfWasteful();

    // Entries back to back in the order they were put, each one segment per
    // value: the byte 0xFF, the field's id in base 7 as bytes 0xF8..0xFE
    // (none when the key is not a field id), then the folded value. Folded
    // text is valid UTF-8, which holds none of these bytes, so a word never
    // matches across values or inside an id.
    std::string text_;
    std::vector<Entry> entries_;
    // Where each entry starts in text_, ascending: apart from entries_, so
    // that the scan's lookups of the entry of a hit stay in a few cache lines.
    std::vector<size_t> starts_;
    std::unordered_map<int64_t, size_t> where_;
    size_t liveBytes_ = 0;
};

// The text index of one store's items, kept in step with its database.
//
// Built from the items table at the first search (not at start-up, which
// stays as quick as without it), then brought up to date at each search from
// the change feed (feed.h), which every connection's commits fill: the items
// changed since are read again; after more changes than that is worth, or a
// gap in the feed (a restore), the index is built again.
//
// Searches never take a turn in the write line, nor does the line wait for
// them: the feed is read through a reader's connection, the changed items
// are folded outside every lock the searches read under, and put in under
// the index's exclusive lock; searches read beside each other under its
// shared lock.
class SearchIndex {
public:
    explicit SearchIndex(sql::Pool& pool) : pool_(pool) {}

    // The items of active lists (and of archived ones with `archived`) that
    // contain every one of `words` (queryWords), ranked as TextIndex::find
    // ranks them, at most `limit`, as /api/items gives them. No words, no
    // items.
    Result<Documents> search(const std::vector<std::string>& words, bool archived, size_t limit);
    // The index is built again at the next search.
    void reset();
    // How far into the feed the index has taken the changes in.
    const feed::Hold& hold() const { return hold_; }

private:
    // Brings the index up to date with the database as `conn` sees it.
    Status catchUp(sql::Conn& conn);
    Status rebuild(sql::Conn& conn);
    Result<SearchScope> readScope(sql::Conn& conn, bool archived);

    sql::Pool& pool_;
    std::shared_mutex mu_;  // index_ against concurrent reads
    TextIndex index_;
    // One catching up at a time; built_ and the position under it.
    std::mutex catchUpMu_;
    bool built_ = false;
    feed::Hold hold_;
};

}  // namespace qm
