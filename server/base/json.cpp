#include "json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qm::json {
namespace {

// Deeper input is refused rather than risking the stack of a request thread
// (the writer and the destructors recurse).
constexpr size_t kMaxDepth = 1000;

constexpr char kHex[] = "0123456789abcdef";

// Table of ASCII bytes that cannot be copied into a string as they are.
struct EscapeTable {
    bool needs[128] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) needs[c] = true;
        needs[static_cast<int>('"')] = needs[static_cast<int>('\\')] = true;
        needs[static_cast<int>('<')] = needs[static_cast<int>('>')] = needs[static_cast<int>('&')] = true;
    }
};
constexpr EscapeTable kEscape;

// Length of the valid UTF-8 sequence starting at s[i] (which is >= 0x80), or
// 0 when it is not valid: overlong forms, surrogates and values above
// U+10FFFF are not valid.
size_t utf8Length(std::string_view s, size_t i) {
    auto at = [&](size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
    const unsigned c = at(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Lead bytes of three-byte UTF-8 sequences whose two following bytes may be
// any continuation bytes: most CJK text. E0 and ED have narrower ranges, and
// E2 starts U+2028 and U+2029; those take the full check.
struct ThreeByteLeads {
    bool plain[256] = {};
    constexpr ThreeByteLeads() {
        for (int c = 0xE1; c <= 0xEF; ++c) plain[c] = c != 0xE2 && c != 0xED;
    }
};
constexpr ThreeByteLeads kThreeByte;

// End of the run from s[i] of bytes that a JSON string holds as they are:
// it stops at a byte to escape (quote, backslash, control, < > &), at U+2028
// or U+2029 (line ends in JavaScript source), at a byte that is not valid
// UTF-8, or at the end.
size_t plainRunEnd(std::string_view s, size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            if (kEscape.needs[c]) return i;
            ++i;
        } else if (kThreeByte.plain[c] && i + 2 < n && ((p[i + 1] | p[i + 2] << 8) & 0xC0C0) == 0x8080) {
            i += 3;
        } else {
            const size_t len = utf8Length(s, i);
            if (len == 0 || (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8)) return i;
            i += len;
        }
    }
    return n;
}

// Length of the escape at s[i] (a backslash) when it is one that
// writeString writes, else 0: a text holding any other escape is not in the
// written form, though it reads the same.
size_t writtenEscapeLength(std::string_view s, size_t i) {
    if (i + 1 >= s.size()) return 0;
    switch (s[i + 1]) {
        case '"':
        case '\\':
        case 'n':
        case 'r':
        case 't': return 2;
        case 'u': break;
        default: return 0;
    }
    if (s.size() - i < 6) return 0;
    const std::string_view hex = s.substr(i + 2, 4);
    if (hex == "2028" || hex == "2029") return 6;
    if (hex[0] != '0' || hex[1] != '0') return 0;
    // \u00XX in kHex's lower case, only for the bytes to escape that have
    // no short form.
    auto digit = [](char h) { return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : 16; };
    const int hi = digit(hex[2]), lo = digit(hex[3]);
    if (hi > 7 || lo > 15) return 0;
    const int c = hi << 4 | lo;
    if (!kEscape.needs[c] || c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') return 0;
    return 6;
}

// End of the run from s[i] of plain bytes and escapes as writeString
// writes them.
size_t writtenRunEnd(std::string_view s, size_t i) {
    while (i < s.size() && s[i] == '\\') {
        const size_t len = writtenEscapeLength(s, i);
        if (len == 0) return i;
        i = plainRunEnd(s, i + len);
    }
    return i;
}

std::string parseErrorText(const rapidjson::ParseResult& r, std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i == text.size()) return "EOF";
    return std::string(rapidjson::GetParseError_En(r.Code())) + " (offset " + std::to_string(r.Offset()) + ")";
}

// Reads a number literal as a float; JSON's grammar was already checked.
bool literalToDouble(const char* s, size_t n, double& out) {
    auto [end, ec] = std::from_chars(s, s + n, out);
    return ec == std::errc() && end == s + n && std::isfinite(out);
}

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD,
// as writeString writes it. Keys are made so when they are read: an object
// is ordered and kept free of repeated keys by the keys it will be written
// with, or two keys that differ only in bad bytes would be written twice,
// and out of order.
std::string validUtf8(const char* p, size_t n) {
    const std::string_view s(p, n);
    std::string out;
    size_t done = 0;
    for (size_t i = 0; i < n;) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else if (const size_t len = utf8Length(s, i)) {
            i += len;
        } else {
            out.append(s, done, i - done);
            out += "\xEF\xBF\xBD";
            done = ++i;
        }
    }
    if (done == 0) return std::string(s);
    out.append(s, done, n - done);
    return out;
}

// For std::visit: one callable made of several lambdas.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17,
// which builds the fuzzing target).
template <class... F>
Overload(F...) -> Overload<F...>;

// Builds a Value tree from reader events without recursion.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    explicit TreeBuilder(bool numbersAsFloat) : numbersAsFloat_(numbersAsFloat) {}

    bool Null() { return add(Value(nullptr)) != nullptr; }
    bool Bool(bool b) { return add(Value(b)) != nullptr; }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        if (!numbersAsFloat_) return add(Value(Literal{std::string(s, n)})) != nullptr;
        double d;
        if (!literalToDouble(s, n, d)) {
            failure_ = "number " + std::string(s, n) + " is out of range";
            return false;
        }
        return add(Value(d)) != nullptr;
    }
    bool String(const char* s, rapidjson::SizeType n, bool) { return add(Value(std::string(s, n))) != nullptr; }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        keys_.push_back(validUtf8(s, n));
        return true;
    }
    bool StartObject() { return open(Value(Object{})); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Value(Array{})); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    Value& root() { return root_; }
    const std::string& failure() const { return failure_; }

private:
    Value* add(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value* top = stack_.back();
        if (top->is<Array>()) {
            auto& a = top->as<Array>();
            a.push_back(std::move(v));
            return &a.back();
        }
        auto& o = top->as<Object>();
        // A repeated key keeps the last value.
        auto [it, _] = o.insert_or_assign(std::move(keys_.back()), std::move(v));
        keys_.pop_back();
        return &it->second;
    }
    bool open(Value container) {
        if (stack_.size() >= kMaxDepth) {
            failure_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        Value* v = add(std::move(container));
        stack_.push_back(v);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    bool numbersAsFloat_;
    Value root_;
    std::vector<Value*> stack_;
    std::vector<std::string> keys_;
    std::string failure_;
};

template <unsigned Flags, class Stream>
Result<Value> parseTree(Stream& stream, std::string_view text, bool numbersAsFloat) {
    TreeBuilder builder(numbersAsFloat);
    rapidjson::Reader reader;
    rapidjson::ParseResult r =
        reader.Parse<Flags | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(stream, builder);
    if (r.IsError()) {
        if (!builder.failure().empty()) return Error{builder.failure()};
        return Error{parseErrorText(r, text)};
    }
    return std::move(builder.root());
}

template <unsigned Flags>
Result<Value> parseTree(std::string_view text, bool numbersAsFloat) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    return parseTree<Flags>(stream, text, numbersAsFloat);
}

// The common case of a stored document: text this program wrote is compact,
// sorted and escaped already, with integers that a float gives back
// unchanged, so the document read back is the same text with the row id
// spliced in. This pass only checks that (and finds where the id goes); on
// anything it is not sure of (blanks, escapes, other numbers, unsorted keys,
// errors) it gives up, and the caller takes the general path, which handles
// every input.
class FastStored {
public:
    explicit FastStored(std::string_view in) : in_(in), frames_(scratch()) { frames_.clear(); }

    // Appends the document with `id` to `out`; false (and `out` untouched)
    // when the text needs the general path.
    bool run(int64_t id, std::string& out, bool* archived) {
        if (!scan()) return false;
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, id);
        const std::string_view idText(digits, end - digits);
        if (idValue_.first != std::string_view::npos) {
            // Replace the value of the stored "id" member.
            out.append(in_.data(), idValue_.first);
            out.append(idText);
            out.append(in_.substr(idValue_.second));
        } else {
            out.append(in_.data(), idAt_);
            if (idAt_ + 1 == in_.size() && topMembers_ > 0) out += ',';  // after the last member
            out += "\"id\":";
            out.append(idText);
            if (idAt_ + 1 != in_.size()) out += ',';  // before a member
            out.append(in_.substr(idAt_));
        }
        if (archived) *archived = archived_;
        return true;
    }

private:
    struct Frame {
        bool isObject;
        bool empty = true;
        std::string_view lastKey;
    };

    static std::vector<Frame>& scratch() {
        thread_local std::vector<Frame> frames;  // reused: no allocation per document
        return frames;
    }

    bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

    // a < b by bytes, as std::string_view compares, for the short keys of
    // documents without a library call per key.
    static bool keyLess(std::string_view a, std::string_view b) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t k = 0; k < n; ++k) {
            const auto x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
    static bool keyIs(std::string_view key, std::string_view name) {
        if (key.size() != name.size()) return false;
        for (size_t k = 0; k < key.size(); ++k) {
            if (key[k] != name[k]) return false;
        }
        return true;
    }

    bool scan() {
        if (!at('{')) return false;
        ++pos_;
        frames_.push_back({true, true, {}});
        idAt_ = std::string_view::npos;
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            const bool top = frames_.size() == 1;
            if (at(f.isObject ? '}' : ']')) {
                if (top && idAt_ == std::string_view::npos) idAt_ = pos_;
                ++pos_;
                frames_.pop_back();
                continue;
            }
            const bool first = f.empty;
            if (!first) {
                if (!at(',')) return false;
                ++pos_;
            }
            f.empty = false;
            if (f.isObject) {
                const size_t keyStart = pos_;
                if (!plainString()) return false;
                const std::string_view key = in_.substr(keyStart + 1, pos_ - keyStart - 2);
                if (!first && !keyLess(f.lastKey, key)) return false;
                f.lastKey = key;
                if (!at(':')) return false;
                ++pos_;
                if (top) {
                    ++topMembers_;
                    if (idAt_ == std::string_view::npos && !keyLess(key, "id")) idAt_ = keyStart;
                    if (keyIs(key, "id")) {
                        const size_t valueStart = pos_;
                        if (!scalarInteger()) return false;  // anything else: general path
                        idValue_ = {valueStart, pos_};
                        continue;
                    }
                    if (keyIs(key, "archived") && in_.substr(pos_, 4) == "true") archived_ = true;
                }
            }
            if (!value()) return false;
        }
        return pos_ == in_.size();
    }

    bool value() {
        if (pos_ >= in_.size()) return false;
        switch (in_[pos_]) {
            case '{':
            case '[':
                if (frames_.size() >= kMaxDepth) return false;
                frames_.push_back({in_[pos_] == '{', true, {}});
                ++pos_;
                return true;
            case '"': return valueString();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return scalarInteger();
        }
    }

    bool word(std::string_view w) {
        if (in_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    // An integer that a float prints back with the same digits.
    bool scalarInteger() {
        const size_t start = pos_;
        if (at('-')) ++pos_;
        const size_t first = pos_;
        size_t end = first;  // a local, which the loop keeps in a register
        while (end < in_.size() && static_cast<unsigned char>(in_[end] - '0') <= 9) ++end;
        pos_ = end;
        const size_t n = end - first;
        if (n == 0 || n > 15) return false;
        if (in_[first] == '0' && n > 1) return false;
        if (pos_ < in_.size() && (in_[pos_] == '.' || in_[pos_] == 'e' || in_[pos_] == 'E')) return false;
        return pos_ > start;
    }

    // Steps over a key that needs no change when written back. Keys with
    // escapes take the general path: their order is checked on raw bytes.
    bool plainString() {
        if (!at('"')) return false;
        const size_t end = plainRunEnd(in_, pos_ + 1);
        if (end == in_.size() || in_[end] != '"') return false;
        pos_ = end + 1;
        return true;
    }
    // Steps over a string value (at its quote) that needs no change when
    // written back: escapes as writeString writes them are kept too.
    bool valueString() {
        size_t end = plainRunEnd(in_, pos_ + 1);
        if (end < in_.size() && in_[end] == '\\') end = writtenRunEnd(in_, end);
        if (end == in_.size() || in_[end] != '"') return false;
        pos_ = end + 1;
        return true;
    }

    std::string_view in_;
    std::vector<Frame>& frames_;
    size_t pos_ = 0;
    size_t idAt_ = std::string_view::npos;  // where the id member goes: a key's quote, or the closing brace
    std::pair<size_t, size_t> idValue_{std::string_view::npos, 0};
    size_t topMembers_ = 0;
    bool archived_ = false;
};

bool isArchivedTrue(const Object& o) {
    auto it = o.find("archived");
    return it != o.end() && it->second.is<bool>() && it->second.as<bool>();
}

}  // namespace

void writeString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0;;) {
        const size_t end = plainRunEnd(s, i);
        out.append(s.data() + i, end - i);
        if (end == s.size()) break;
        i = end;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
            }
            ++i;
        } else if (utf8Length(s, i) == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
        }
    }
    out += '"';
}

void writeFloat(std::string& out, double d) {
    if (d == 0) {
        out += std::signbit(d) ? "-0" : "0";
        return;
    }
    // Shortest round-trip digits, then laid out by the ECMAScript rule.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, end - buf);
    bool negative = sci[0] == '-';
    if (negative) sci.remove_prefix(1);
    const size_t e = sci.find('e');
    std::string digits;
    digits += sci[0];
    if (e > 1) digits.append(sci.substr(2, e - 2));  // skip "d."
    int exp10 = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);

    const int k = static_cast<int>(digits.size());
    const int n = exp10 + 1;  // position of the decimal point
    if (negative) out += '-';
    if (k <= n && n <= 21) {
        out += digits;
        out.append(n - k, '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, n);
        out += '.';
        out.append(digits, n);
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(-n, '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
}

void write(std::string& out, const Value& v) {
    std::visit(Overload{
                   [&](std::nullptr_t) { out += "null"; },
                   [&](bool b) { out += b ? "true" : "false"; },
                   [&](double d) { writeFloat(out, d); },
                   [&](int64_t i) { out += std::to_string(i); },
                   [&](const Literal& l) { out += l.text; },
                   [&](const std::string& s) { writeString(out, s); },
                   [&](const Array& a) {
                       out += '[';
                       for (size_t i = 0; i < a.size(); ++i) {
                           if (i) out += ',';
                           write(out, a[i]);
                       }
                       out += ']';
                   },
                   [&](const Object& o) {
                       out += '{';
                       bool first = true;
                       for (const auto& [key, value] : o) {
                           if (!first) out += ',';
                           first = false;
                           writeString(out, key);
                           out += ':';
                           write(out, value);
                       }
                       out += '}';
                   },
                   [&](const Raw& r) { out += r.text; },
               },
               v.v);
}

std::string toText(const Value& v) {
    std::string out;
    write(out, v);
    return out;
}

Result<Value> parseFirst(std::string_view text) { return parseTree<rapidjson::kParseStopWhenDoneFlag>(text, false); }

Result<Value> parseFirstInPlace(std::string& text) {
    // The in-place stream ends at the terminating NUL, as the memory stream
    // ends at a NUL byte: both read the same value of any text.
    rapidjson::InsituStringStream stream(text.data());
    return parseTree<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseInsituFlag>(stream, text, false);
}

Result<Value> parseAll(std::string_view text) { return parseTree<rapidjson::kParseDefaultFlags>(text, false); }

Status appendStored(std::string& out, std::string_view stored, int64_t id, bool* archivedTrue) {
    if (archivedTrue) *archivedTrue = false;
    if (!stored.empty() && FastStored(stored).run(id, out, archivedTrue)) return {};
    // Anything else is read whole, numbers as floats; empty text and null are
    // an empty document.
    Object doc;
    if (!stored.empty()) {
        Result<Value> tree = parseTree<rapidjson::kParseDefaultFlags>(stored, true);
        if (!tree) return tree.error();
        if (tree->is<Object>()) {
            doc = std::move(tree->as<Object>());
        } else if (!tree->is<std::nullptr_t>()) {
            return wrongKind(*tree, "a stored document");
        }
    }
    if (archivedTrue) *archivedTrue = isArchivedTrue(doc);
    doc.insert_or_assign("id", Value(id));
    write(out, Value(std::move(doc)));
    return {};
}

Result<Raw> canonicalStored(std::string_view stored, int64_t id, bool* archivedTrue) {
    Raw raw;
    raw.text.reserve(stored.size() + 24);
    if (Status s = appendStored(raw.text, stored, id, archivedTrue); !s) return s.error();
    return raw;
}

const char* kindName(const Value& v) {
    return std::visit(Overload{
                          [](std::nullptr_t) { return "null"; },
                          [](bool) { return "a boolean"; },
                          [](double) { return "a number"; },
                          [](int64_t) { return "a number"; },
                          [](const Literal&) { return "a number"; },
                          [](const std::string&) { return "a string"; },
                          [](const Array&) { return "an array"; },
                          [](const Object&) { return "an object"; },
                          [](const Raw&) { return "an object"; },
                      },
                      v.v);
}

Error wrongKind(const Value& v, std::string_view expected) {
    return Error{std::string("cannot read ") + kindName(v) + " as " + std::string(expected)};
}

Status takeObjects(Value& v, std::vector<Object>& out) {
    out.clear();
    if (v.is<std::nullptr_t>()) return {};
    if (!v.is<Array>()) return wrongKind(v, "an array of objects");
    for (Value& element : v.as<Array>()) {
        if (element.is<std::nullptr_t>()) {
            out.emplace_back();
        } else if (element.is<Object>()) {
            out.push_back(std::move(element.as<Object>()));
        } else {
            return wrongKind(element, "an object in the array");
        }
    }
    return {};
}

std::pair<int64_t, bool> getID64(const Value& v) {
    if (v.is<int64_t>()) return {v.as<int64_t>(), true};
    if (v.is<double>()) {
        const double d = v.as<double>();
        // Truncation toward zero; values beyond the int64 range saturate.
        if (std::isnan(d)) return {0, false};
        if (d >= 9223372036854775808.0) return {INT64_MAX, true};
        if (d < -9223372036854775808.0) return {INT64_MIN, true};
        return {static_cast<int64_t>(d), true};
    }
    if (v.is<Literal>()) {
        const std::string& s = v.as<Literal>().text;
        int64_t id = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
        if (ec == std::errc() && end == s.data() + s.size()) return {id, true};
    }
    return {0, false};
}

std::pair<int64_t, bool> getID64(const Object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end()) return {0, false};
    return getID64(it->second);
}

}  // namespace qm::json
