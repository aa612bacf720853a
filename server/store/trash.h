// The recycle bin: what is deleted by id is kept for 30 days in two tables of
// the same database, and can be put back with the same ids and the same
// stored texts.
//
// One entry holds one deleted document and what went with it:
//   item  - the item alone;
//   list  - the list with its fields and its items (a list deleted through
//           DELETE /api/lists/{id} goes alone, as that route always did);
//   field - the field with the value it had in each item of its list, taken
//           out of the items and put back on restore (alone through
//           DELETE /api/fields/{id}, which never touched the items);
//   group - the group document, the other group documents of its name, and
//           the lists that named it, which are ungrouped meanwhile (alone
//           through DELETE /api/groups/{id}).
//
// Tables (made when the bin is first used):
//   trash      (id, kind, docId, name, listId, listName, deletedAt, lists,
//               fields, items): one row per entry, what the bin's listing
//               shows; listId and listName are NULL where there is none.
//   trash_rows (entryId, part, id, listId, data, after): the rows of each
//               entry, the stored texts verbatim. `part` says what the row
//               is (Part below); for the rows an entry changed rather than
//               took (a value taken out of an item, a list ungrouped),
//               `data` is the text before and `after` the text written.
//
// Every operation is one change of the store (Store::change): all of it is
// written or none, also when the process is killed half-way, and two
// operations on one entry take turns, the second finding the first's result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "json.h"
#include "store.h"

namespace qm::trash {

enum class Kind { item, list, field, group };
std::optional<Kind> kindNamed(std::string_view name);
const char* kindName(Kind k);
Kind kindOf(Collection c);

// Entries older than this are removed for good.
constexpr int64_t kKeepMillis = 30LL * 24 * 60 * 60 * 1000;

// Why an operation refused: the HTTP status it stands for (400 bad input,
// 404 no such document or entry, 409 a conflict with the stored data, 500
// the engine's own errors), the message, and the id concerned, if any.
struct Failure {
    int status = 500;
    std::string message;
    std::optional<int64_t> id;
};

template <class T>
using Outcome = std::variant<T, Failure>;

// One operation of a revert: the document `id` of `collection` must be equal
// to `expected` (nullopt: must not exist), and then becomes `previous`
// (nullopt: moved into the bin with what goes with it, as moveToBin does).
struct RevertOp {
    Collection collection;
    int64_t id = 0;
    std::optional<json::Object> expected;
    std::optional<json::Object> previous;
};

class Bin {
public:
    // `clock` gives epoch milliseconds: the deletion time of new entries and
    // the time against which entries expire.
    Bin(Store& store, std::function<int64_t()> clock);

    // At start: makes the tables when missing and removes expired entries
    // (every operation also does both when due).
    Status open();
    // Removes entries older than 30 days when the last removal is a day old
    // or older by the clock (the first call always removes).
    Status purgeExpiredDaily();

    // Every entry, newest first (json below).
    Outcome<json::Value> entries();
    // Moves document `id` into one new entry, with what goes with it when
    // `withDependents` (see the top of this file), and gives the entry.
    // 404 when no such document.
    Outcome<json::Value> moveToBin(Kind kind, int64_t id, bool withDependents);
    // The same for a DELETE by id: the document alone, and no entry (and no
    // error) when it does not exist.
    Status deleteById(Collection c, int64_t id);
    // Puts entry `entryId` back, with the entry of its list when the list of
    // an item or a field is in the bin: {"entry", "restored", "listRestored",
    // "ungrouped"}. 404 for no such entry; 409, changing nothing, when one of
    // its ids is taken, or when its list is neither stored nor in the bin.
    Outcome<json::Value> restore(int64_t entryId);
    // Removes one entry for good; 404 for no such entry.
    Outcome<json::Value> purge(int64_t entryId);
    // Removes every entry; gives how many there were.
    Outcome<int64_t> empty();
    // Checks every op against the stored documents, then writes them all, in
    // one change: 409 with the op's id, writing nothing, at the first that
    // does not match.
    Outcome<json::Value> revert(const std::vector<RevertOp>& ops);

private:
    // At the start of every operation: the tables made once, then the daily
    // removal of expired entries.
    Status prepare(sql::Conn& conn, int64_t now);

    Store& store_;
    std::function<int64_t()> clock_;
    // Used in the write line's turn only.
    bool ready_ = false;
    std::optional<int64_t> lastPurge_;
};

// Runs the bin's daily removal of expired entries while the server serves,
// so that entries go also on days when nothing touches the bin: it looks
// every hour, and Bin removes at most once a day.
class DailyPurge {
public:
    explicit DailyPurge(Bin& bin);
    ~DailyPurge();
    DailyPurge(const DailyPurge&) = delete;
    DailyPurge& operator=(const DailyPurge&) = delete;
    // Ends the thread; safe to call twice. Before the store closes.
    void stop();

private:
    Bin& bin_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The bin's clock: the system clock, unless QUILLMARK_TRASH_CLOCK names a
// file, whose text (epoch milliseconds) is the time for as long as it reads.
// For tests of the expiry, which cannot wait 30 days.
int64_t binClock();

// The bin's rows of a database file, read to be written back after its
// content is replaced (a restore of a snapshot leaves the bin as it was).
struct SavedBin {
    // One row of the table `trash`.
    struct Entry {
        int64_t id = 0;
        std::string kind;
        int64_t docId = 0;
        std::string name;
        std::optional<int64_t> listId;
        std::optional<std::string> listName;
        int64_t deletedAt = 0, lists = 0, fields = 0, items = 0;
    };
    struct Row {
        int64_t entryId, part, id;
        std::optional<int64_t> listId;
        std::string data;
        std::optional<std::string> after;
    };
    std::vector<Entry> entries;
    std::vector<Row> rows;
};
// An absent file or one without a bin gives an empty one.
Result<SavedBin> saveBin(const std::string& dbPath);
// Replaces the file's bin with `saved`, in one transaction.
Status putBackBin(const std::string& dbPath, const SavedBin& saved);

}  // namespace qm::trash
