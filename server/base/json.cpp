/*
 * Parses JSON text into Value trees, writes trees back as text, and gives a stored document back
 * with its row id set. Parsing runs RapidJSON's reader over the text and feeds its events to a
 * builder, which keeps a stack of open containers; numbers stay as their literal text unless the
 * caller asks for floats. Writing walks the tree recursively and appends to a string the caller
 * owns. A stored document first goes through FastStored, and is parsed and written anew only when
 * that pass gives up.
 */
#include "json.h"

#include "fast_stored.h"
#include "json_scan.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qm::json {
namespace {

// Text that is empty or only blanks is reported as "EOF"; otherwise the reader's message is given
// with the byte offset where it stopped.
std::string parseErrorText(const rapidjson::ParseResult& r, std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i == text.size()) return "EOF";
    return std::string(rapidjson::GetParseError_En(r.Code())) + " (offset " + std::to_string(r.Offset()) + ")";
}

// Reads a number literal as a float; JSON's grammar was already checked.
bool literalToDouble(const char* s, size_t n, double& out) {
    auto [end, ec] = std::from_chars(s, s + n, out);
    // The whole literal has to be consumed and fit a double: 1e400 is out of range and fails here.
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
    // Start of the bytes not copied yet. Good runs are copied only when a bad byte ends them: for
    // 61 FF 62 the copy happens at i = 1, done becomes 2, and the last append adds the 62.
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
    // The first bad byte moves done to at least 1, so 0 means the input was valid throughout.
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
    // Numbers arrive as text because parseTree asks for that. Kept as a Literal they lose no
    // digits, even where a double would round them. Returning false stops the reader, and failure_
    // then carries the reason.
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
    // The key waits here until add stores its value. A container takes its key when it opens,
    // before any key inside it is read, so at most one key is waiting.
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
    // Puts the value into the innermost open container, or makes it the root, and returns its
    // address there. Addresses on the stack stay good because a container gets no new element
    // while a child of it is open: the child is popped first.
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
    // The limit counts containers open at once. It also bounds the recursion of write over a
    // parsed tree, which goes one level down per container.
    bool open(Value container) {
        if (stack_.size() >= kMaxDepth) {
            failure_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        // Order matters: add needs the parent on top of the stack, and only the address of the
        // stored container, not of the argument, may be pushed.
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
        // When the builder stops the parse, the reader knows only that it was terminated, so the
        // builder's own reason comes first.
        if (!builder.failure().empty()) return Error{builder.failure()};
        return Error{parseErrorText(r, text)};
    }
    return std::move(builder.root());
}

template <unsigned Flags>
Result<Value> parseTree(std::string_view text, bool numbersAsFloat) {
    // The stream is bounded by the length, so the view needs no terminating NUL.
    rapidjson::MemoryStream stream(text.data(), text.size());
    return parseTree<Flags>(stream, text, numbersAsFloat);
}

// Only the boolean true counts; a missing member, the string "true" or the number 1 gives false.
bool isArchivedTrue(const Object& o) {
    auto it = o.find("archived");
    return it != o.end() && it->second.is<bool>() && it->second.as<bool>();
}

}  // namespace

// Copies runs that need no change in one piece and handles the single character that ends each
// run, until a run reaches the end of the text.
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
            // Whatever valid sequence is left is taken to be E2 80 A8 or E2 80 A9. If plainRunEnd
            // is changed to stop at another one, this branch needs a case for it.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
        }
    }
    out += '"';
}

// The value must be finite, because the layout below relies on the 'e' of the scientific form. The
// sign of zero is kept, unlike in ECMAScript.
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
    // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);

    const int k = static_cast<int>(digits.size());
    const int n = exp10 + 1;  // position of the decimal point
    if (negative) out += '-';
    // With k digits and the point after position n: 1500 is "15" with n = 4, so two zeros follow;
    // 12.5 is "125" with n = 2; 0.005 is "5" with n = -2, giving "0." and two zeros first; 1e21
    // has n = 22 and takes the exponent form.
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

// Literal and Raw texts go out unchecked and unchanged, so whoever builds one must put valid JSON
// in it.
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

// Stops after the first complete value and ignores what follows: {"a":1} x gives the object here
// and an error in parseAll.
Result<Value> parseFirst(std::string_view text) { return parseTree<rapidjson::kParseStopWhenDoneFlag>(text, false); }

// Decoding overwrites the buffer, so the caller must not read the text as JSON afterwards. The
// tree holds its own copies of strings and does not point into it.
Result<Value> parseFirstInPlace(std::string& text) {
    // The in-place stream ends at the terminating NUL, as the memory stream
    // ends at a NUL byte: both read the same value of any text.
    rapidjson::InsituStringStream stream(text.data());
    return parseTree<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseInsituFlag>(stream, text, false);
}

Result<Value> parseAll(std::string_view text) { return parseTree<rapidjson::kParseDefaultFlags>(text, false); }

// On failure nothing has been appended, since the general path writes only once the whole document
// is read.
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
    // The row id wins over a stored "id". For id 7, empty text gives {"id":7}, and {"a":1.50},
    // which the fast path refuses for its fraction, gives {"a":1.5,"id":7}.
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

// The three number forms share one name because they are the same thing in JSON.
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

// Moves the objects out of v. Null gives an empty list and a null element an empty object. On a
// wrong element, out holds those before it and v has lost them, so neither should be used after an
// error.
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
        // The bounds are -2^63 and 2^63, both exact as doubles. INT64_MAX is not, hence >= on this
        // side; casting a value outside the range would be undefined.
        if (d >= 9223372036854775808.0) return {INT64_MAX, true};
        if (d < -9223372036854775808.0) return {INT64_MIN, true};
        return {static_cast<int64_t>(d), true};
    }
    if (v.is<Literal>()) {
        const std::string& s = v.as<Literal>().text;
        int64_t id = 0;
        // A literal must be a plain integer within int64: 5.0, 1e3 or a number too large gives
        // false, while the double branch truncates or saturates.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
        if (ec == std::errc() && end == s.data() + s.size()) return {id, true};
    }
    return {0, false};
}

// A missing key gives 0 and false, so the flag has to be checked to tell it from a real id of 0.
std::pair<int64_t, bool> getID64(const Object& o, std::string_view key) {
    auto it = o.find(key);
    if (it == o.end()) return {0, false};
    return getID64(it->second);
}

}  // namespace qm::json
