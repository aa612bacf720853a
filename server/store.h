// The document store: four collections of JSON documents and a small
// key/value table in one SQLite file.
//
// The store reads only three keys of a document: `id` (always the row id),
// `listId` (copied into a column of fields and items) and `archived` (only the
// boolean true counts). Every other key passes through untouched.
//
// Thread safety: one Store is shared by every request thread. Each thread
// borrows one of several connections, so readers keep reading while a writer
// writes (write-ahead log); writers queue on the database lock for up to
// 5000 ms (busy timeout), after which the engine's busy error is returned.
// There is no lock of our own around any statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json.h"
#include "result.h"

namespace qm {

enum class Collection { lists, fields, items, groups };
const char* collectionName(Collection c);

using Document = json::Object;

// One document of a read result, in the text form with `id` set from the row.
struct DocView {
    std::string_view text;
};

// A read result: the documents in the text form, kept back to back in one
// JSON array text, so a large read makes one buffer rather than one per
// document and the response body is that buffer.
class Documents {
public:
    // `expectedBytes`: room to reserve for the text up front.
    explicit Documents(size_t expectedBytes = 0) : text_("[") {
        if (expectedBytes) reserveText(expectedBytes);
    }
    size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    size_t textSize() const { return text_.size(); }
    DocView operator[](size_t i) const { return {std::string_view(text_).substr(spans_[i].first, spans_[i].second)}; }

    class iterator {
    public:
        iterator(const Documents* d, size_t i) : d_(d), i_(i) {}
        DocView operator*() const { return (*d_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }

    private:
        const Documents* d_;
        size_t i_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    // The array text, "[]" when empty; the result is left empty.
    std::string takeArrayText() {
        text_ += ']';
        spans_.clear();
        return std::move(text_);
    }

    Status append(std::string_view stored, int64_t id, bool* archivedTrue);
    void dropLast();

private:
    void makeRoom(size_t bytes);
    void reserveText(size_t bytes);

    std::string text_;
    std::vector<std::pair<size_t, size_t>> spans_;
};

struct ImportCounts {
    int64_t lists = 0, fields = 0, items = 0;
};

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

    // A missing key gives "" and no error.
    Result<std::string> metaGet(const std::string& key);
    Status metaSet(const std::string& key, const std::string& value);

    // Every document of the collection, in ascending id. A stored text that is
    // not a JSON object (or empty, or null) fails the whole call.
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

    // Writes the sample list unless the `seeded` marker is set or an active
    // list exists, then sets the marker.
    Status seedIfNeeded();
    Status createTemplateList();

    // Replaces every list, field and item by those of the file, ids kept, in
    // one transaction; sets `seeded`. Gives the counts found in the file.
    Result<ImportCounts> ImportFromJSON(const std::string& path);

    struct Impl;

private:
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Epoch milliseconds of the system clock.
int64_t nowMillis();

}  // namespace qm
