#include "views.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "feed.h"
#include "json.h"
#include "sql.h"

namespace qm {

namespace {

// ---------- Reading documents in the text form without building them ----
// A view looks at a handful of values of each item; the items' text is read
// in place, and only those values are decoded. The text is the store's
// output (valid JSON), so a value that does not read ends the call with an
// error rather than being guessed at.

struct Span {
    const char* b = nullptr;
    const char* e = nullptr;
    bool empty() const { return b == e; }
    std::string_view view() const { return {b, static_cast<size_t>(e - b)}; }
};

const char* skipBlanks(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
}

// Past the closing quote of the string whose opening quote is at p.
const char* skipString(const char* p, const char* end) {
    for (++p; p < end; ++p) {
        if (*p == '\\') {
            ++p;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return nullptr;
}

// Past the value that starts at p (blanks skipped before it); null when the
// text ends first.
const char* skipValue(const char* p, const char* end) {
    p = skipBlanks(p, end);
    if (p >= end) return nullptr;
    if (*p == '"') return skipString(p, end);
    if (*p != '{' && *p != '[') {
        while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t')
            ++p;
        return p;
    }
    int depth = 0;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            p = skipString(p, end);
            if (!p) return nullptr;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            if (--depth == 0) return p + 1;
        }
        ++p;
    }
    return nullptr;
}

// Calls fn(key, value) for each member of the object `s` (raw spans: the key
// with its quotes), or for each element of the array `s` with its index as
// the key's text. False when the text does not read.
template <class Fn>
bool forEachMember(Span s, Fn fn) {
    const char* p = skipBlanks(s.b, s.e);
    if (p >= s.e || (*p != '{' && *p != '[')) return true;
    const bool object = *p == '{';
    const char close = object ? '}' : ']';
    p = skipBlanks(p + 1, s.e);
    if (p < s.e && *p == close) return true;
    size_t index = 0;
    char digits[24];
    while (p < s.e) {
        Span key;
        if (object) {
            const char* k = skipBlanks(p, s.e);
            const char* ke = k < s.e && *k == '"' ? skipString(k, s.e) : nullptr;
            if (!ke) return false;
            key = {k, ke};
            p = skipBlanks(ke, s.e);
            if (p >= s.e || *p != ':') return false;
            ++p;
        } else {
            auto [end, ec] = std::to_chars(digits + 1, digits + sizeof digits - 1, index++);
            digits[0] = '"';
            *end = '"';
            key = {digits, end + 1};
        }
        const char* vb = skipBlanks(p, s.e);
        const char* ve = skipValue(vb, s.e);
        if (!ve) return false;
        fn(key, Span{vb, ve});
        p = skipBlanks(ve, s.e);
        if (p >= s.e) return false;
        if (*p == close) return true;
        if (*p != ',') return false;
        ++p;
    }
    return false;
}

enum class Kind { none, null, boolean, number, string, array, object };

Kind kindOf(Span v) {
    if (v.empty()) return Kind::none;
    switch (*v.b) {
        case 'n': return Kind::null;
        case 't':
        case 'f': return Kind::boolean;
        case '"': return Kind::string;
        case '[': return Kind::array;
        case '{': return Kind::object;
        default: return Kind::number;
    }
}

// The number a JSON number's text stands for, as JavaScript reads it.
bool numberOf(Span v, double& out) {
    if (kindOf(v) != Kind::number) return false;
    const char* b = v.b;
    // from_chars takes no leading '+', and JSON has none; a '-' it takes.
    auto [ptr, ec] = std::from_chars(b, v.e, out);
    if (ec == std::errc::result_out_of_range) {
        // Beyond a double: JavaScript reads +-Infinity (or 0 for tiny values).
        const bool tiny = std::string_view(b, v.e - b).find_first_of("eE") != std::string_view::npos &&
                          std::string_view(b, v.e - b).find("e-") != std::string_view::npos;
        out = tiny ? 0.0 : (*b == '-' ? -HUGE_VAL : HUGE_VAL);
        return true;
    }
    return ec == std::errc();
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

uint32_t hex4(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// Appends the decoded text of the string `v` (with its quotes).
void appendString(std::string& out, Span v) {
    const char* p = v.b + 1;
    const char* end = v.e - 1;
    while (p < end) {
        if (*p != '\\') {
            const char* run = p;
            while (p < end && *p != '\\') ++p;
            out.append(run, p);
            continue;
        }
        const char c = p[1];
        p += 2;
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                uint32_t cp = end - p >= 4 ? hex4(p) : 0xFFFD;
                p += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                    const uint32_t lo = hex4(p + 2);
                    if (lo >= 0xDC00 && lo < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        p += 6;
                    }
                }
                if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
                appendUtf8(out, cp);
                break;
            }
            default: out += c;  // \" \\ \/
        }
    }
}

// JavaScript's String(v) for a JSON value, appended to `out`; inside an
// array (join), null gives nothing and a nested array joins with commas.
void appendJsText(std::string& out, Span v, bool inArray) {
    switch (kindOf(v)) {
        case Kind::none: break;
        case Kind::null:
            if (!inArray) out += "null";
            break;
        case Kind::boolean:
        case Kind::number: out.append(v.b, v.e); break;  // the text form writes numbers as JavaScript does
        case Kind::string: appendString(out, v); break;
        case Kind::object: out += "[object Object]"; break;
        case Kind::array: {
            const char* sep = inArray ? "," : " ";
            bool first = true;
            forEachMember(v, [&](Span, Span e) {
                if (!first) out += sep;
                first = false;
                appendJsText(out, e, true);
            });
            break;
        }
    }
}

void lowerAscii(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// Only ASCII letters of the words can change case, and no other character
// lowers to one of those that the words hold, so lowering ASCII alone
// decides the same.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (text.find(w) != std::string_view::npos) return true;
    }
    return false;
}

// The status value `v` (present and neither null nor "") as a completed one.
bool isCompletedText(Span v) {
    std::string text;
    appendJsText(text, v, false);
    lowerAscii(text);
    // Blanks around the text change nothing: no word starts or ends with one.
    if (containsAny(text, {"未", "不", "待", "not", "un", "todo", "to do", "progress", "doing", "pending", "open",
                           "active", "suspend", "cancel"}))
        return false;
    return containsAny(text, {"已完成", "已办结", "已关闭", "已结束", "完成", "done", "completed", "complete",
                              "finished", "closed", "resolved"});
}

// Neither nothing, null nor "".
bool holdsValue(Span v) {
    const Kind k = kindOf(v);
    return k != Kind::none && k != Kind::null && !(k == Kind::string && v.e - v.b == 2);
}

// JavaScript's truthiness of a JSON value.
bool truthy(Span v) {
    switch (kindOf(v)) {
        case Kind::none:
        case Kind::null: return false;
        case Kind::boolean: return *v.b == 't';
        case Kind::string: return v.e - v.b > 2;
        case Kind::number: {
            double d = 0;
            return numberOf(v, d) && d != 0;
        }
        default: return true;
    }
}

// A key's text (with its quotes) equal to the decimal `id`.
bool keyIs(Span key, std::string_view idText) {
    return static_cast<size_t>(key.e - key.b) == idText.size() + 2 &&
           std::string_view(key.b + 1, idText.size()) == idText;
}

// A document's top-level members by name, for the few names a caller asks.
template <size_t N>
bool topMembers(std::string_view doc, const std::string_view (&names)[N], Span (&out)[N]) {
    return forEachMember(Span{doc.data(), doc.data() + doc.size()}, [&](Span key, Span value) {
        const std::string_view k(key.b + 1, key.e - key.b - 2);
        for (size_t i = 0; i < N; ++i) {
            if (k == names[i]) out[i] = value;
        }
    });
}

// An integer id out of a number value that JavaScript would read as exactly
// that integer; nothing for any other value.
std::optional<int64_t> exactId(Span v) {
    double d = 0;
    if (!numberOf(v, d) || d != d || d < -9.0e15 || d > 9.0e15) return std::nullopt;
    const auto i = static_cast<int64_t>(d);
    if (static_cast<double>(i) != d) return std::nullopt;
    return i;
}

Error unreadable(const char* what) { return Error{std::string("views: unreadable ") + what, ErrorKind::damaged}; }

// ---------- What the index keeps ----------

// The roles of one list's fields, and the list itself.
struct ListRoles {
    std::vector<std::string> dateIds;  // the date fields' ids, in order
    std::string statusId;              // empty when the list has none
    bool operator==(const ListRoles&) const = default;
};

struct ListInfo {
    bool active = false;
    std::string text;  // the list in the text form
    ListRoles roles;
};

struct FieldInfo {
    std::optional<int64_t> listId;
    std::string text;  // the field in the text form
};

// Every list (archived ones too: archiving changes no item's facts) and
// every field, in ascending id.
struct Catalog {
    std::unordered_map<int64_t, ListInfo> lists;
    std::vector<int64_t> listOrder;
    std::vector<FieldInfo> fields;
};

// What one item holds that the windows are applied to.
struct Facts {
    int64_t listId = 0;
    double due = 0;
    double touched = 0;
    bool inList = false;  // `listId` is a list's id
    bool done = false;
    bool dueIsNumber = false;
    bool touchedIsNumber = false;
};

// The item's facts out of its text (the stored text or the text form: both
// read the same), with the roles of its list; false when it does not read.
template <class Completed>
bool readFacts(std::string_view doc, const Catalog& cat, Completed completed, Facts& out) {
    out = Facts{};
    static constexpr std::string_view kKeys[] = {"createdAt", "data", "listId", "updatedAt"};
    Span m[4];
    if (!topMembers(doc, kKeys, m)) return false;
    auto listId = exactId(m[2]);
    if (!listId) return true;
    auto it = cat.lists.find(*listId);
    if (it == cat.lists.end()) return true;
    out.listId = *listId;
    out.inList = true;
    const ListRoles& r = it->second.roles;

    // The item's values in the status field and the date fields. A text as
    // `data` answers single characters, none of which is a number or
    // completes anything: such an item holds no values here.
    Span status;
    Span due;
    size_t dueAt = r.dateIds.size();  // the first date field holding a value so far
    const Kind dataKind = kindOf(m[1]);
    if ((dataKind == Kind::object || dataKind == Kind::array) && (!r.statusId.empty() || !r.dateIds.empty())) {
        const bool read = forEachMember(m[1], [&](Span key, Span value) {
            if (!r.statusId.empty() && keyIs(key, r.statusId)) status = value;
            if (!holdsValue(value)) return;
            for (size_t i = 0; i < dueAt; ++i) {
                if (keyIs(key, r.dateIds[i])) {
                    due = value;
                    dueAt = i;
                    break;
                }
            }
        });
        if (!read) return false;
    }
    out.done = holdsValue(status) && completed(status);
    out.dueIsNumber = numberOf(due, out.due);
    // `updatedAt || createdAt || 0`.
    if (truthy(m[3])) {
        out.touchedIsNumber = numberOf(m[3], out.touched);
    } else if (truthy(m[0])) {
        out.touchedIsNumber = numberOf(m[0], out.touched);
    } else {
        out.touchedIsNumber = true;
        out.touched = 0;
    }
    return true;
}

// Window bounds in epoch milliseconds, as doubles: every due date is one.
struct Bounds {
    double upcomingFrom, upcomingTo;  // upcoming: [from, to)
    double overdueTo;                 // overdue: before
    double todayFrom, todayTo;        // today: [from, to), due or touched

    static Bounds exact(const LocalDays& d) { return exact(d.today(), d.tomorrow(), d.dayAfter()); }
    static Bounds exact(int64_t today, int64_t tomorrow, int64_t dayAfter) {
        return {double(today), double(dayAfter), double(today), double(today), double(tomorrow)};
    }
    // One day more on each side, for a page whose clock reads another day.
    static Bounds widened(const LocalDays& d) {
        return {double(d.yesterday()), double(d.thirdDay()), double(d.tomorrow()), double(d.yesterday()),
                double(d.dayAfter())};
    }
};

bool isMember(const Facts& f, View v, const Bounds& b) {
    switch (v) {
        case View::upcoming: return !f.done && f.dueIsNumber && f.due >= b.upcomingFrom && f.due < b.upcomingTo;
        case View::overdue: return !f.done && f.dueIsNumber && f.due < b.overdueTo;
        case View::today:
            return (f.dueIsNumber && f.due >= b.todayFrom && f.due < b.todayTo) ||
                   (f.done && f.touchedIsNumber && f.touched >= b.todayFrom && f.touched < b.todayTo);
    }
    return false;
}

// ---------- Local days ----------

bool toLocal(time_t t, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

// Calendar dates compare as (year, day of year).
int64_t dateKey(const std::tm& tm) { return int64_t(tm.tm_year) * 400 + tm.tm_yday; }

// The earliest second whose local date is the date of local noon on
// (year, month, mday), the day normalised as mktime does. The clock may skip
// or repeat the hour around midnight, so midnight is searched for rather
// than made: the local date only grows over the 48 hours before noon.
int64_t dayStartSeconds(int year, int month, int mday) {
    std::tm noon{};
    noon.tm_year = year;
    noon.tm_mon = month;
    noon.tm_mday = mday;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const time_t at = std::mktime(&noon);
    const int64_t target = dateKey(noon);
    int64_t lo = int64_t(at) - int64_t{48} * 3600;  // an earlier date
    int64_t hi = int64_t(at);                       // the date itself
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        std::tm tm{};
        if (toLocal(static_cast<time_t>(mid), tm) && dateKey(tm) >= target) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi;
}

// ---------- The index ----------
// The facts of every item, kept between calls and brought up to date from
// the change feed (feed.h), which every connection's commits fill (a second
// Quillmark on the same file, a restore, a hand edit too). Changed items are
// read again one by one; a change of fields, a gap in the feed, or too many
// changes, reads everything again.

}  // namespace

class ViewIndex {
public:
    ViewIndex(std::string path, feed::Hold& hold) : path_(std::move(path)), hold_(hold) {}

    Result<ViewCounts> counts(int64_t nowMillis) {
        std::lock_guard lock(mu_);
        if (Status s = refresh(); !s) return s.error();
        const Bounds b = Bounds::exact(localDays(nowMillis));
        ViewCounts c;
        forActive([&](int64_t, const Facts& f) {
            c.upcoming += isMember(f, View::upcoming, b);
            c.overdue += isMember(f, View::overdue, b);
            c.today += isMember(f, View::today, b);
        });
        return c;
    }

    Result<std::vector<int64_t>> itemIds(View v, int64_t nowMillis) {
        std::lock_guard lock(mu_);
        if (Status s = refresh(); !s) return s.error();
        return members(v, Bounds::exact(localDays(nowMillis)));
    }

    Result<std::string> documents(View v, const Bounds& bounds) {
        std::lock_guard lock(mu_);
        if (Status s = refresh(); !s) return s.error();
        const std::vector<int64_t> ids = members(v, bounds);
        std::unordered_map<int64_t, bool> holding;
        for (int64_t id : ids) holding[facts_[find(id)].second.listId] = true;

        std::string out = "{\"fields\":[";
        bool first = true;
        for (const FieldInfo& f : cat_.fields) {
            if (!f.listId || !holding.count(*f.listId)) continue;
            if (!first) out += ',';
            first = false;
            out += f.text;
        }
        out += "],\"items\":[";
        // The member items as they are now, in one read.
        auto txn = sql::Transaction::begin(*conn_);
        if (!txn) return txn.error();
        auto prepared = conn_->prepare("SELECT data FROM items WHERE id=?");
        if (!prepared) return prepared.error();
        first = true;
        for (int64_t id : ids) {
            sql::Stmt stmt(*prepared);
            stmt.bind(1, id);
            const int rc = stmt.step();
            if (rc == SQLITE_DONE) continue;  // deleted since the log was read
            if (rc != SQLITE_ROW) return sql::engineError(conn_->db());
            const size_t mark = out.size();
            if (!first) out += ',';
            if (Status s = json::appendStored(out, stmt.columnText(0), id); !s) {
                out.resize(mark);
                return s.error();
            }
            first = false;
        }
        out += "],\"lists\":[";
        first = true;
        for (int64_t id : cat_.listOrder) {
            if (!holding.count(id)) continue;
            if (!first) out += ',';
            first = false;
            out += cat_.lists[id].text;
        }
        out += "]}";
        return out;
    }

private:
    // The items of active lists, in ascending id.
    template <class Fn>
    void forActive(Fn fn) {
        int64_t lastList = 0;
        bool lastActive = false;
        for (const auto& [id, f] : facts_) {
            if (!f.inList) continue;
            if (f.listId != lastList) {
                auto it = cat_.lists.find(f.listId);
                lastActive = it != cat_.lists.end() && it->second.active;
                lastList = f.listId;
            }
            if (lastActive) fn(id, f);
        }
    }

    std::vector<int64_t> members(View v, const Bounds& b) {
        std::vector<int64_t> ids;
        forActive([&](int64_t id, const Facts& f) {
            if (isMember(f, v, b)) ids.push_back(id);
        });
        return ids;
    }

    // Where item `id` is or would go in facts_.
    size_t find(int64_t id) const {
        auto it = std::lower_bound(facts_.begin(), facts_.end(), id,
                                   [](const std::pair<int64_t, Facts>& e, int64_t k) { return e.first < k; });
        return static_cast<size_t>(it - facts_.begin());
    }

    bool completed(Span v) {
        // Status values repeat a handful of labels across many items.
        if (doneCache_.size() > 4096) doneCache_.clear();
        auto [it, fresh] = doneCache_.try_emplace(std::string(v.view()), false);
        if (fresh) it->second = isCompletedText(v);
        return it->second;
    }

    Status refresh() {
        if (!conn_) {
            auto c = sql::Conn::open(path_);
            if (!c) return c.error();
            conn_ = std::move(*c);
        }
        // One snapshot for the feed and what it names.
        auto txn = sql::Transaction::begin(*conn_);
        if (!txn) return txn.error();
        Status s;
        std::optional<std::vector<feed::Row>> changes;
        if (built_) {
            auto read = feed::since(*conn_, seq_, feed::kReplayLimit + 1);
            if (!read) return read.error();
            changes = std::move(*read);
            if (changes && changes->empty()) return {};
        }
        if (!changes || changes->size() > static_cast<size_t>(feed::kReplayLimit)) {
            auto head = feed::head(*conn_);
            if (!head) return head.error();
            s = rebuild();
            seq_ = *head;
        } else {
            s = replay(*changes);
            seq_ = changes->back().seq;
        }
        if (!s) {
            built_ = false;
            hold_.set(-1);
            return s;
        }
        built_ = true;
        hold_.set(seq_);
        return {};
    }

    // The changes since seq_: items read again, lists and fields as they are.
    Status replay(const std::vector<feed::Row>& changes) {
        std::vector<int64_t> items;
        bool lists = false;
        for (const feed::Row& r : changes) {
            switch (static_cast<Collection>(r.coll)) {
                case Collection::items: items.push_back(r.ref); break;
                case Collection::lists: lists = true; break;
                case Collection::fields: return rebuild();  // roles may have changed
                case Collection::groups: break;
            }
        }
        if (lists) {
            if (Status s = readCatalog(); !s) return s;
        }
        std::sort(items.begin(), items.end());
        items.erase(std::unique(items.begin(), items.end()), items.end());
        auto prepared = conn_->prepare("SELECT data FROM items WHERE id=?");
        if (!prepared) return prepared.error();
        for (int64_t id : items) {
            sql::Stmt stmt(*prepared);
            stmt.bind(1, id);
            const int rc = stmt.step();
            const size_t at = find(id);
            const bool known = at < facts_.size() && facts_[at].first == id;
            if (rc == SQLITE_DONE) {
                if (known) facts_.erase(facts_.begin() + static_cast<std::ptrdiff_t>(at));
                continue;
            }
            if (rc != SQLITE_ROW) return sql::engineError(conn_->db());
            Facts f;
            if (!readFacts(
                    stmt.columnText(0), cat_, [&](Span v) { return completed(v); }, f))
                return unreadable("item");
            if (known) {
                facts_[at].second = f;
            } else {
                facts_.insert(facts_.begin() + static_cast<std::ptrdiff_t>(at), {id, f});
            }
        }
        return {};
    }

    Status rebuild() {
        if (Status s = readCatalog(); !s) return s;
        facts_.clear();
        auto prepared = conn_->prepare("SELECT id, data FROM items ORDER BY id");
        if (!prepared) return prepared.error();
        sql::Stmt stmt(*prepared);
        int rc;
        Facts f;
        while ((rc = stmt.step()) == SQLITE_ROW) {
            if (!readFacts(
                    stmt.columnText(1), cat_, [&](Span v) { return completed(v); }, f))
                return unreadable("item");
            facts_.emplace_back(stmt.columnInt64(0), f);
        }
        if (rc != SQLITE_DONE) return sql::engineError(conn_->db());
        return {};
    }

    // Lists and fields in the text form, and each list's roles.
    Status readCatalog() {
        Catalog cat;
        static constexpr std::string_view kFieldKeys[] = {"listId", "name", "type"};
        auto rows = [&](const char* text, auto use) -> Status {
            auto prepared = conn_->prepare(text);
            if (!prepared) return prepared.error();
            sql::Stmt stmt(*prepared);
            int rc;
            while ((rc = stmt.step()) == SQLITE_ROW) {
                bool archived = false;
                auto doc = json::canonicalStored(stmt.columnText(1), stmt.columnInt64(0), &archived);
                if (!doc) return doc.error();
                if (Status s = use(stmt.columnInt64(0), std::move(doc->text), archived); !s) return s;
            }
            if (rc != SQLITE_DONE) return sql::engineError(conn_->db());
            return {};
        };
        Status s = rows("SELECT id, data FROM lists ORDER BY id", [&](int64_t id, std::string text, bool archived) {
            cat.lists[id] = ListInfo{!archived, std::move(text), {}};
            cat.listOrder.push_back(id);
            return Status{};
        });
        if (!s) return s;
        std::unordered_map<int64_t, bool> named;  // lists whose status field has a status name
        std::string decoded;
        s = rows("SELECT id, data FROM fields ORDER BY id", [&](int64_t id, std::string text, bool) {
            Span m[3];
            if (!topMembers(text, kFieldKeys, m)) return Status(unreadable("field"));
            FieldInfo info{exactId(m[0]), std::move(text)};
            auto it = info.listId ? cat.lists.find(*info.listId) : cat.lists.end();
            if (it != cat.lists.end()) {
                ListRoles& r = it->second.roles;
                decoded.clear();
                if (kindOf(m[2]) == Kind::string) appendString(decoded, m[2]);
                if (decoded == "date") {
                    r.dateIds.push_back(std::to_string(id));
                } else if (decoded == "single-select" && !named[it->first]) {
                    // String(name == null ? '' : name), as the page reads it.
                    decoded.clear();
                    if (kindOf(m[1]) != Kind::null) appendJsText(decoded, m[1], false);
                    lowerAscii(decoded);
                    const bool isNamed = containsAny(decoded, {"状态", "status"});
                    if (isNamed || r.statusId.empty()) r.statusId = std::to_string(id);
                    named[it->first] = isNamed;
                }
            }
            cat.fields.push_back(std::move(info));
            return Status{};
        });
        if (!s) return s;
        cat_ = std::move(cat);
        return {};
    }

    std::mutex mu_;
    const std::string path_;
    feed::Hold& hold_;
    std::unique_ptr<sql::Conn> conn_;
    bool built_ = false;
    int64_t seq_ = 0;
    Catalog cat_;
    std::vector<std::pair<int64_t, Facts>> facts_;  // by ascending item id
    std::unordered_map<std::string, bool> doneCache_;
};

namespace {

ViewIndex& indexOf(Store& store) { return store.views(); }

}  // namespace

std::shared_ptr<ViewIndex> makeViewIndex(const std::string& path, feed::Hold& hold) {
    return std::make_shared<ViewIndex>(path, hold);
}

std::optional<View> viewNamed(std::string_view name) {
    if (name == "upcoming") return View::upcoming;
    if (name == "overdue") return View::overdue;
    if (name == "today") return View::today;
    return std::nullopt;
}

LocalDays localDays(int64_t nowMillis) {
    const int64_t secs = nowMillis >= 0 ? nowMillis / 1000 : -((-nowMillis + 999) / 1000);
    std::tm now{};
    toLocal(static_cast<time_t>(secs), now);
    LocalDays out{};
    for (int k = 0; k < 5; ++k) out.days[k] = dayStartSeconds(now.tm_year, now.tm_mon, now.tm_mday + k - 1) * 1000;
    return out;
}

Result<ViewCounts> countViews(Store& store, int64_t nowMillis) { return indexOf(store).counts(nowMillis); }

Result<std::vector<int64_t>> viewItemIds(Store& store, View v, int64_t nowMillis) {
    return indexOf(store).itemIds(v, nowMillis);
}

Result<std::string> viewDocuments(Store& store, View v, int64_t nowMillis) {
    return indexOf(store).documents(v, Bounds::widened(localDays(nowMillis)));
}

std::optional<PageDays> parsePageDays(std::string_view text) {
    int64_t at[3];
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && (p == end || *p++ != ',')) return std::nullopt;
        const auto [next, ec] = std::from_chars(p, end, at[k]);
        if (ec != std::errc() || next == p) return std::nullopt;
        p = next;
    }
    if (p != end) return std::nullopt;
    // Within the range of a JavaScript Date, so that the differences below
    // cannot overflow; a calendar day is 23 to 25 hours long wherever the
    // clock is moved.
    constexpr int64_t kHour = 3'600'000, kDateRange = 8'640'000'000'000'000, kShortest = 23 * kHour,
                      kLongest = 25 * kHour;
    for (int64_t t : at) {
        if (t < -kDateRange || t > kDateRange) return std::nullopt;
    }
    for (int k = 0; k < 2; ++k) {
        const int64_t len = at[k + 1] - at[k];
        if (len < kShortest || len > kLongest) return std::nullopt;
    }
    return PageDays{at[0], at[1], at[2]};
}

Result<std::string> viewDocuments(Store& store, View v, const PageDays& days) {
    return indexOf(store).documents(v, Bounds::exact(days.today, days.tomorrow, days.dayAfter));
}

}  // namespace qm
