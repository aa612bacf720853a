#include "views.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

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

Error unreadable(const char* what) { return Error{std::string("views: unreadable ") + what}; }

// ---------- The roles of each active list's fields ----------

struct ListRoles {
    std::string dateIds[8];  // the first few date fields' ids, in order
    std::vector<std::string> moreDateIds;
    size_t dateCount = 0;
    std::string statusId;  // empty when the list has none
    bool statusIsNamed = false;

    void addDate(std::string id) {
        if (dateCount < 8) {
            dateIds[dateCount] = std::move(id);
        } else {
            moreDateIds.push_back(std::move(id));
        }
        ++dateCount;
    }
    std::string_view dateId(size_t i) const { return i < 8 ? dateIds[i] : moreDateIds[i - 8]; }
};

struct Catalog {
    Documents lists;
    Documents fields;
    std::unordered_map<int64_t, ListRoles> roles;  // by active list id
};

Result<Catalog> readCatalog(Store& store) {
    auto lists = store.listAll(false);
    if (!lists) return lists.error();
    auto fields = store.queryAll(Collection::fields);
    if (!fields) return fields.error();
    Catalog cat{std::move(*lists), std::move(*fields), {}};
    static constexpr std::string_view kListKeys[] = {"id"};
    for (DocView d : cat.lists) {
        Span m[1];
        if (!topMembers(d.text, kListKeys, m)) return unreadable("list");
        if (auto id = exactId(m[0])) cat.roles.try_emplace(*id);
    }
    static constexpr std::string_view kFieldKeys[] = {"id", "listId", "name", "type"};
    std::string name;
    for (DocView d : cat.fields) {
        Span m[4];
        if (!topMembers(d.text, kFieldKeys, m)) return unreadable("field");
        auto listId = exactId(m[1]);
        if (!listId) continue;
        auto it = cat.roles.find(*listId);
        if (it == cat.roles.end()) continue;
        ListRoles& r = it->second;
        std::string type;
        if (kindOf(m[3]) == Kind::string) appendString(type, m[3]);
        if (type == "date") {
            r.addDate(std::string(m[0].view()));
        } else if (type == "single-select" && !r.statusIsNamed) {
            // String(name == null ? '' : name), as the page reads it.
            name.clear();
            if (kindOf(m[2]) != Kind::null) appendJsText(name, m[2], false);
            lowerAscii(name);
            const bool named = containsAny(name, {"状态", "status"});
            if (named || r.statusId.empty()) {
                r.statusId = std::string(m[0].view());
                r.statusIsNamed = named;
            }
        }
    }
    return cat;
}

// ---------- One item against the windows ----------

// Window bounds in epoch milliseconds, as doubles: every due date is one.
struct Bounds {
    double upcomingFrom, upcomingTo;  // upcoming: [from, to)
    double overdueTo;                 // overdue: before
    double todayFrom, todayTo;        // today: [from, to), due or touched

    static Bounds exact(const LocalDays& d) {
        return {double(d.today()), double(d.dayAfter()), double(d.today()), double(d.today()), double(d.tomorrow())};
    }
    // One day more on each side, for a page whose clock reads another day.
    static Bounds widened(const LocalDays& d) {
        return {double(d.yesterday()), double(d.thirdDay()), double(d.tomorrow()), double(d.yesterday()),
                double(d.dayAfter())};
    }
};

struct Membership {
    bool upcoming = false;
    bool overdue = false;
    bool today = false;
    int64_t listId = 0;
};

class Classifier {
public:
    explicit Classifier(const Catalog& cat) : cat_(cat) {}

    // The views that item `doc` belongs to; false when it does not read.
    bool classify(std::string_view doc, const Bounds& b, Membership& out) {
        out = Membership{};
        static constexpr std::string_view kKeys[] = {"createdAt", "data", "listId", "updatedAt"};
        Span m[4];
        if (!topMembers(doc, kKeys, m)) return false;
        auto listId = exactId(m[2]);
        if (!listId) return true;
        auto it = cat_.roles.find(*listId);
        if (it == cat_.roles.end()) return true;
        out.listId = *listId;
        const ListRoles& r = it->second;

        // The item's values in the status field and the date fields.
        Span status;
        dates_.assign(r.dateCount, Span{});
        const Span data = m[1];
        const Kind dataKind = kindOf(data);
        if (dataKind == Kind::object || dataKind == Kind::array) {
            const bool want = !r.statusId.empty() || r.dateCount > 0;
            if (want && !forEachMember(data, [&](Span key, Span value) {
                    if (!r.statusId.empty() && keyIs(key, r.statusId)) status = value;
                    for (size_t i = 0; i < r.dateCount; ++i) {
                        if (keyIs(key, r.dateId(i))) dates_[i] = value;
                    }
                }))
                return false;
        }
        // A text as `data` answers single characters, none of which is a
        // number or completes anything: such an item is in no view.

        const bool done = holdsValue(status) && completed(status);
        bool dueIsNumber = false;
        double due = 0;
        for (const Span& v : dates_) {
            if (holdsValue(v)) {
                dueIsNumber = numberOf(v, due);
                break;
            }
        }
        if (!done && dueIsNumber) {
            out.upcoming = due >= b.upcomingFrom && due < b.upcomingTo;
            out.overdue = due < b.overdueTo;
        }
        out.today = dueIsNumber && due >= b.todayFrom && due < b.todayTo;
        if (!out.today && done) {
            double t = 0;  // neither is true: 0
            const bool isNumber = truthy(m[3]) ? numberOf(m[3], t) : truthy(m[0]) ? numberOf(m[0], t) : true;
            out.today = isNumber && t >= b.todayFrom && t < b.todayTo;
        }
        return true;
    }

private:
    // Status values repeat a handful of labels across many items.
    bool completed(Span v) {
        auto [it, fresh] = doneCache_.try_emplace(std::string(v.view()), false);
        if (fresh) it->second = isCompletedText(v);
        return it->second;
    }

    const Catalog& cat_;
    std::vector<Span> dates_;
    std::unordered_map<std::string, bool> doneCache_;
};

bool member(const Membership& m, View v) {
    switch (v) {
        case View::upcoming: return m.upcoming;
        case View::overdue: return m.overdue;
        case View::today: return m.today;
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

}  // namespace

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

Result<ViewCounts> countViews(Store& store, int64_t nowMillis) {
    auto cat = readCatalog(store);
    if (!cat) return cat.error();
    auto items = store.queryAll(Collection::items);
    if (!items) return items.error();
    const Bounds b = Bounds::exact(localDays(nowMillis));
    Classifier classifier(*cat);
    ViewCounts counts;
    Membership m;
    for (DocView d : *items) {
        if (!classifier.classify(d.text, b, m)) return unreadable("item");
        counts.upcoming += m.upcoming;
        counts.overdue += m.overdue;
        counts.today += m.today;
    }
    return counts;
}

Result<std::vector<int64_t>> viewItemIds(Store& store, View v, int64_t nowMillis) {
    auto cat = readCatalog(store);
    if (!cat) return cat.error();
    auto items = store.queryAll(Collection::items);
    if (!items) return items.error();
    const Bounds b = Bounds::exact(localDays(nowMillis));
    Classifier classifier(*cat);
    std::vector<int64_t> ids;
    Membership m;
    static constexpr std::string_view kIdKeys[] = {"id"};
    for (DocView d : *items) {
        if (!classifier.classify(d.text, b, m)) return unreadable("item");
        if (!member(m, v)) continue;
        Span k[1];
        topMembers(d.text, kIdKeys, k);
        if (auto id = exactId(k[0])) ids.push_back(*id);
    }
    return ids;
}

Result<std::string> viewDocuments(Store& store, View v, int64_t nowMillis) {
    auto cat = readCatalog(store);
    if (!cat) return cat.error();
    auto items = store.queryAll(Collection::items);
    if (!items) return items.error();
    const Bounds b = Bounds::widened(localDays(nowMillis));
    Classifier classifier(*cat);

    std::string out = "{\"fields\":[";
    std::string itemsText;
    std::unordered_map<int64_t, bool> holding;  // active lists with members
    Membership m;
    for (DocView d : *items) {
        if (!classifier.classify(d.text, b, m)) return unreadable("item");
        if (!member(m, v)) continue;
        if (!itemsText.empty()) itemsText += ',';
        itemsText += d.text;
        holding[m.listId] = true;
    }

    static constexpr std::string_view kListKeys[] = {"listId"};
    bool first = true;
    for (DocView d : cat->fields) {
        Span k[1];
        topMembers(d.text, kListKeys, k);
        auto listId = exactId(k[0]);
        if (!listId || !holding.count(*listId)) continue;
        if (!first) out += ',';
        first = false;
        out += d.text;
    }
    out += "],\"items\":[";
    out += itemsText;
    out += "],\"lists\":[";
    static constexpr std::string_view kIdKeys[] = {"id"};
    first = true;
    for (DocView d : cat->lists) {
        Span k[1];
        topMembers(d.text, kIdKeys, k);
        auto id = exactId(k[0]);
        if (!id || !holding.count(*id)) continue;
        if (!first) out += ',';
        first = false;
        out += d.text;
    }
    out += "]}";
    return out;
}

}  // namespace qm
