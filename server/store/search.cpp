#include "search.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "fold.h"
#include "sql.h"
#include "store.h"

namespace qm {
namespace {

constexpr char kSegment = '\xFF';
constexpr unsigned char kDigit0 = 0xF8;  // field id digits: 0xF8 + 0..6

bool isDigitByte(char c) { return static_cast<unsigned char>(c) >= kDigit0 && c != kSegment; }

// A field id as a `data` key writes it: decimal digits without a leading
// zero. Anything else is not a field id (0).
int64_t fieldIdOfKey(std::string_view key) {
    if (key.empty() || key.size() > 18 || key[0] == '0') return 0;
    int64_t id = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    return ec == std::errc() && end == key.data() + key.size() ? id : 0;
}

void appendFieldId(std::string& out, int64_t id) {
    char digits[32];
    int n = 0;
    for (; id > 0; id /= 7) digits[n++] = static_cast<char>(kDigit0 + id % 7);
    while (n > 0) out += digits[--n];
}

// Reads the texts of a stored item (see search.h for which) into segments,
// and its rank, without building the document.
class Extract : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Extract> {
public:
    explicit Extract(std::string& out) : out_(out) {}

    int64_t rank() const { return updatedAt_ ? *updatedAt_ : createdAt_ ? *createdAt_ : 0; }

    bool StartObject() { return open('o'); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open('a'); }
    bool EndArray(rapidjson::SizeType) { return close(); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view key(s, n);
        if (depth_ == 1)
            topKey_ = key == "data"        ? Top::data
                      : key == "updatedAt" ? Top::updatedAt
                      : key == "createdAt" ? Top::createdAt
                                           : Top::other;
        else if (depth_ == 2 && inData()) field_ = fieldIdOfKey(key);
        else if (depth_ == 4) entryText_ = key == "text";
        return true;
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (!inData() || n == 0) return true;
        // A value of data, a string of an array there, or the `text` of an
        // object of such an array.
        if (depth_ == 2 || (depth_ == 3 && kinds_[2] == 'a') ||
            (depth_ == 4 && kinds_[2] == 'a' && kinds_[3] == 'o' && entryText_)) {
            out_ += kSegment;
            appendFieldId(out_, field_);
            appendFolded(out_, std::string_view(s, n), kMaxFoldedValue);
        }
        return true;
    }
    bool Double(double d) { return number(d); }
    bool Int(int i) { return number(i); }
    bool Uint(unsigned u) { return number(u); }
    bool Int64(int64_t i) { return number(static_cast<double>(i)); }
    bool Uint64(uint64_t u) { return number(static_cast<double>(u)); }
    bool Default() { return true; }

private:
    enum class Top { other, data, updatedAt, createdAt };

    bool inData() const { return depth_ >= 2 && dataOpen_; }
    bool open(char kind) {
        if (depth_ == 1) dataOpen_ = kind == 'o' && topKey_ == Top::data;
        if (depth_ < kMaxKinds) kinds_[depth_] = kind;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ == 1) dataOpen_ = false;
        return true;
    }
    bool number(double d) {
        if (depth_ != 1 || !std::isfinite(d)) return true;
        const auto v = static_cast<int64_t>(std::clamp(d, -9.0e18, 9.0e18));
        if (topKey_ == Top::updatedAt) updatedAt_ = v;
        if (topKey_ == Top::createdAt) createdAt_ = v;
        return true;
    }

    static constexpr int kMaxKinds = 8;
    std::string& out_;
    int depth_ = 0;
    char kinds_[kMaxKinds] = {};
    Top topKey_ = Top::other;
    bool dataOpen_ = false;
    bool entryText_ = false;
    int64_t field_ = 0;
    std::optional<int64_t> updatedAt_, createdAt_;
};

// One value of an entry: its field id and its folded text.
struct Segment {
    int64_t field;
    std::string_view text;
};

// Calls `fn` with each segment of an entry's text.
template <class Fn>
void forEachSegment(std::string_view entry, Fn fn) {
    size_t i = 0;
    while (i < entry.size()) {
        ++i;  // the segment mark
        int64_t field = 0;
        while (i < entry.size() && isDigitByte(entry[i]))
            field = field * 7 + (static_cast<unsigned char>(entry[i++]) - kDigit0);
        const size_t end = std::min(entry.find(kSegment, i), entry.size());
        fn(Segment{field, entry.substr(i, end - i)});
        i = end;
    }
}

// Where `word` (not empty) first occurs in `text` from `from` on, or npos.
// It looks for the word's last byte with memchr, then compares the rest. In
// CJK text that byte is a continuation byte, one of 64 values spread evenly,
// so far fewer places need a compare than with the lead byte, which is one
// of a few values recurring every third byte: over the folded texts this is
// about ten times quicker than memmem or std::string_view::find, and the
// same on every platform.
size_t findWord(std::string_view text, std::string_view word, size_t from = 0) {
    const size_t n = word.size();
    if (text.size() < n || from > text.size() - n) return std::string_view::npos;
    const char* p = text.data() + from + n - 1;
    const char* const end = text.data() + text.size();
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, word.back(), static_cast<size_t>(end - p)));
        if (p == nullptr) return std::string_view::npos;
        const char* start = p - (n - 1);
        if (std::memcmp(start, word.data(), n - 1) == 0) return static_cast<size_t>(start - text.data());
        ++p;
    }
    return std::string_view::npos;
}

struct Hit {
    bool inName;
    int64_t rank;
    int64_t id;
};

bool better(const Hit& a, const Hit& b) {
    if (a.inName != b.inName) return a.inName;
    if (a.rank != b.rank) return a.rank > b.rank;
    return a.id > b.id;
}

}  // namespace

// --- TextIndex ---------------------------------------------------------------

namespace {

// Appends the segments of a stored item to `out`; gives its rank.
int64_t extractInto(std::string& out, std::string_view stored) {
    Extract extract(out);
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(stored.data(), stored.size());
    // Not JSON, or not an object: whatever was read of it is kept, as the
    // texts it offers so far; the store never writes such a row itself.
    reader.Parse<rapidjson::kParseStopWhenDoneFlag>(ms, extract);
    return extract.rank();
}

}  // namespace

TextIndex::Folded TextIndex::fold(std::string_view stored) {
    Folded f;
    f.rank = extractInto(f.text, stored);
    return f;
}

void TextIndex::put(int64_t id, int64_t listId, std::string_view stored) {
    erase(id);
    // Folded straight onto the end of the text: a build puts every item.
    const size_t start = text_.size();
    const int64_t rank = extractInto(text_, stored);
    const size_t length = text_.size() - start;
    if (length == 0) return;
    where_[id] = entries_.size();
    entries_.push_back(Entry{id, listId, rank, length, true});
    starts_.push_back(start);
    liveBytes_ += length;
}

void TextIndex::put(int64_t id, int64_t listId, const Folded& folded) {
    erase(id);
    if (folded.text.empty()) return;
    where_[id] = entries_.size();
    entries_.push_back(Entry{id, listId, folded.rank, folded.text.size(), true});
    starts_.push_back(text_.size());
    text_ += folded.text;
    liveBytes_ += folded.text.size();
}

void TextIndex::erase(int64_t id) {
    auto it = where_.find(id);
    if (it == where_.end()) return;
    Entry& e = entries_[it->second];
    e.live = false;
    liveBytes_ -= e.length;
    where_.erase(it);
    compactIfWasteful();
}

void TextIndex::eraseListItems(int64_t listId) {
    for (Entry& e : entries_) {
        if (!e.live || e.listId != listId) continue;
        e.live = false;
        liveBytes_ -= e.length;
        where_.erase(e.id);
    }
    compactIfWasteful();
}

void TextIndex::clear() {
    text_.clear();
    text_.shrink_to_fit();
    entries_.clear();
    entries_.shrink_to_fit();
    starts_.clear();
    starts_.shrink_to_fit();
    where_.clear();
    liveBytes_ = 0;
}

void TextIndex::shrinkToFit() {
    text_.shrink_to_fit();
    entries_.shrink_to_fit();
    starts_.shrink_to_fit();
}

size_t TextIndex::memoryBytes() const {
    return text_.capacity() + entries_.capacity() * sizeof(Entry) + starts_.capacity() * sizeof(size_t) +
           where_.size() * (sizeof(std::pair<int64_t, size_t>) + 2 * sizeof(void*)) +
           where_.bucket_count() * sizeof(void*);
}

// Replaced entries stay in place until they are more than half of the text:
// a write then costs no copying, and the scan passes over at most as much
// dead text as live.
void TextIndex::compactIfWasteful() {
    if (text_.size() - liveBytes_ <= std::max<size_t>(liveBytes_, 1 << 16)) return;
    std::string text;
    text.reserve(liveBytes_ + liveBytes_ / 4);
    std::vector<Entry> entries;
    std::vector<size_t> starts;
    entries.reserve(where_.size() + where_.size() / 4);
    starts.reserve(entries.capacity());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (!e.live) continue;
        where_[e.id] = entries.size();
        entries.push_back(e);
        starts.push_back(text.size());
        text.append(text_, starts_[i], e.length);
    }
    text_.swap(text);
    entries_.swap(entries);
    starts_.swap(starts);
}

std::vector<int64_t> TextIndex::find(const std::vector<std::string>& words, const SearchScope& scope,
                                     size_t limit) const {
    if (words.empty() || limit == 0) return {};
    // The scan looks for the longest word, likely the rarest; each item where
    // it occurs is then checked value by value for every word.
    const size_t key = static_cast<size_t>(
        std::max_element(words.begin(), words.end(), [](auto& a, auto& b) { return a.size() < b.size(); }) -
        words.begin());
    const std::string_view all = text_;
    std::vector<Hit> hits;
    std::vector<char> found(words.size()), inName(words.size());
    size_t pos = 0, k = 0;
    while (pos < all.size()) {
        const size_t at = findWord(all, words[key], pos);
        if (at == std::string_view::npos) break;
        // The entry that holds `at`: the last one starting at or before it.
        // Hits come in ascending order, so it is looked for from the last
        // one on, in steps that double, and then by halves: a few entries are
        // touched when hits are dense, a few dozen when they are rare.
        size_t step = 1;
        while (k + step < starts_.size() && starts_[k + step] <= at) step *= 2;
        const auto first = starts_.begin() + static_cast<ptrdiff_t>(k + step / 2);
        const auto last = starts_.begin() + static_cast<ptrdiff_t>(std::min(k + step, starts_.size()));
        k = static_cast<size_t>(std::upper_bound(first, last, at) - starts_.begin()) - 1;
        const Entry& e = entries_[k];
        const size_t start = starts_[k];
        pos = start + e.length;
        if (!e.live) continue;
        auto list = scope.nameFieldOfList.find(e.listId);
        if (list == scope.nameFieldOfList.end()) continue;
        std::fill(found.begin(), found.end(), 0);
        std::fill(inName.begin(), inName.end(), 0);
        bool hasName = false;
        forEachSegment(all.substr(start, e.length), [&](const Segment& s) {
            if (scope.skippedFields.count(s.field)) return;
            const bool name = s.field != 0 && s.field == list->second;
            hasName = hasName || name;
            for (size_t w = 0; w < words.size(); ++w) {
                if (found[w] && (!name || inName[w])) continue;
                if (findWord(s.text, words[w]) == std::string_view::npos) continue;
                found[w] = 1;
                if (name) inName[w] = 1;
            }
        });
        if (std::find(found.begin(), found.end(), 0) != found.end()) continue;
        hits.push_back(Hit{hasName && std::find(inName.begin(), inName.end(), 0) == inName.end(), e.rank, e.id});
    }
    const size_t n = std::min(limit, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(n), hits.end(), better);
    std::vector<int64_t> ids;
    ids.reserve(n);
    for (size_t i = 0; i < n; ++i) ids.push_back(hits[i].id);
    return ids;
}

// --- SearchIndex -------------------------------------------------------------

void SearchIndex::reset() {
    std::lock_guard lock(catchUpMu_);
    built_ = false;
    hold_.set(-1);
    std::unique_lock indexLock(mu_);
    index_.clear();
}

// Never a turn in the write line: the feed and the items it names are read
// through a reader's connection, beside the writes.
Status SearchIndex::catchUp(sql::Conn& conn) {
    std::lock_guard lock(catchUpMu_);
    // One snapshot for the feed and the items it names.
    auto txn = sql::Transaction::begin(conn);
    if (!txn) return txn.error();
    if (!built_) return rebuild(conn);
    auto changes = feed::since(conn, hold_.get(), feed::kReplayLimit + 1);
    if (!changes) return changes.error();
    if (!*changes || (*changes)->size() > static_cast<size_t>(feed::kReplayLimit)) return rebuild(conn);
    if ((*changes)->empty()) return {};
    std::vector<int64_t> ids;
    for (const feed::Row& r : **changes) {
        if (r.coll == static_cast<int>(Collection::items)) ids.push_back(r.ref);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Read and folded first, then put in under the exclusive lock, so that
    // searches never wait for the folding.
    struct Now {
        int64_t id;
        int64_t listId;
        std::optional<TextIndex::Folded> folded;  // nothing: deleted
    };
    std::vector<Now> now;
    now.reserve(ids.size());
    auto prepared = conn.prepare("SELECT listId, data FROM items WHERE id=?");
    if (!prepared) return prepared.error();
    for (int64_t id : ids) {
        sql::Stmt stmt(*prepared);
        stmt.bind(1, id);
        const int rc = stmt.step();
        if (rc == SQLITE_DONE) {
            now.push_back(Now{id, 0, std::nullopt});
            continue;
        }
        if (rc != SQLITE_ROW) return sql::engineError(conn.db());
        now.push_back(Now{id, stmt.columnInt64(0), TextIndex::fold(stmt.columnText(1))});
    }
    if (Status s = txn->commit(); !s) return s;
    {
        std::unique_lock indexLock(mu_);
        for (const Now& n : now) {
            if (n.folded) {
                index_.put(n.id, n.listId, *n.folded);
            } else {
                index_.erase(n.id);
            }
        }
    }
    hold_.set((*changes)->back().seq);
    return {};
}

// Built on the side and swapped in, so searches of the old index go on
// meanwhile. Inside catchUp's read transaction.
Status SearchIndex::rebuild(sql::Conn& conn) {
    built_ = false;
    hold_.set(-1);
    auto head = feed::head(conn);
    if (!head) return head.error();
    TextIndex fresh;
    {
        auto prepared = conn.prepare("SELECT id, listId, data FROM items");
        if (!prepared) return prepared.error();
        sql::Stmt stmt(*prepared);
        int rc;
        while ((rc = stmt.step()) == SQLITE_ROW)
            fresh.put(stmt.columnInt64(0), stmt.columnInt64(1), stmt.columnText(2));
        if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    }
    fresh.shrinkToFit();
    {
        std::unique_lock lock(mu_);
        std::swap(index_, fresh);
    }
    built_ = true;
    hold_.set(*head);
    return {};  // the old index goes here, outside the lock
}

namespace {

// The top-level member `key` of a stored document, when it is a string or
// the boolean true; other kinds read as "" and false.
struct TopMember : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopMember> {
    explicit TopMember(std::string_view k) : key(k) {}
    bool StartObject() { return open(); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(); }
    bool EndArray(rapidjson::SizeType) { return close(); }
    bool open() {
        ++depth;
        return true;
    }
    bool close() {
        --depth;
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (depth == 1) here = std::string_view(s, n) == key;
        return true;
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (depth == 1 && here) text.assign(s, n);
        return true;
    }
    bool Bool(bool b) {
        if (depth == 1 && here) isTrue = b;
        return true;
    }
    bool Default() { return true; }

    std::string_view key;
    int depth = 0;
    bool here = false;
    std::string text;
    bool isTrue = false;
};

TopMember readTop(std::string_view stored, std::string_view key) {
    TopMember member(key);
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(stored.data(), stored.size());
    reader.Parse<rapidjson::kParseStopWhenDoneFlag>(ms, member);
    return member;
}

}  // namespace

Result<SearchScope> SearchIndex::readScope(sql::Conn& conn, bool archived) {
    SearchScope scope;
    auto lists = conn.prepare("SELECT id, data FROM lists");
    if (!lists) return lists.error();
    {
        sql::Stmt stmt(*lists);
        int rc;
        while ((rc = stmt.step()) == SQLITE_ROW) {
            if (archived || !readTop(stmt.columnText(1), "archived").isTrue)
                scope.nameFieldOfList[stmt.columnInt64(0)] = 0;
        }
        if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    }
    // By ascending id, so the first text field of a list is the one found first.
    auto fields = conn.prepare("SELECT id, listId, data FROM fields ORDER BY id");
    if (!fields) return fields.error();
    sql::Stmt stmt(*fields);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        const std::string type = readTop(stmt.columnText(2), "type").text;
        if (type == "datetime") {
            scope.skippedFields.insert(stmt.columnInt64(0));
        } else if (type == "text") {
            auto list = scope.nameFieldOfList.find(stmt.columnInt64(1));
            if (list != scope.nameFieldOfList.end() && list->second == 0) list->second = stmt.columnInt64(0);
        }
    }
    if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    return scope;
}

Result<Documents> SearchIndex::search(const std::vector<std::string>& words, bool archived, size_t limit) {
    if (words.empty() || limit == 0) return Documents();
    auto conn = pool_.acquire();
    if (!conn) return conn.error();
    if (Status s = catchUp(**conn); !s) return s.error();
    // One snapshot for the lists, the fields and the documents answered.
    auto txn = sql::Transaction::begin(**conn);
    if (!txn) return txn.error();
    auto scope = readScope(**conn, archived);
    if (!scope) return scope.error();
    std::vector<int64_t> ids;
    {
        std::shared_lock lock(mu_);
        ids = index_.find(words, *scope, limit);
    }
    auto prepared = (*conn)->prepare("SELECT data FROM items WHERE id=?");
    if (!prepared) return prepared.error();
    Documents docs;
    for (int64_t id : ids) {
        sql::Stmt stmt(*prepared);
        stmt.bind(1, id);
        const int rc = stmt.step();
        // Deleted since the index was consulted: left out.
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) return sql::engineError((*conn)->db());
        if (Status s = docs.append(stmt.columnText(0), id, nullptr); !s) return s.error();
    }
    if (Status s = txn->commit(); !s) return s.error();
    return docs;
}

}  // namespace qm
