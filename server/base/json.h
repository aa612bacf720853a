// Documents in memory and their one JSON text form.
//
// Text form (everything stored in `data` and every response body):
//   compact; object members in ascending byte order of their keys at every
//   depth; `<` `>` `&` U+2028 U+2029 escaped as \u003c \u003e \u0026 \u2028
//   \u2029; bytes that are not valid UTF-8 replaced by U+FFFD.
// Numbers come in three forms, which decide how they are written back:
//   Float   - read from the database: shortest round-trip decimal, plain when
//             1e-6 <= |x| < 1e21, exponent form otherwise (ECMAScript rule);
//   Literal - received in a request body or import file: its text, verbatim;
//   int64_t - made by the server (ids, sample timestamps): decimal digits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"

namespace qm::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;  // byte order of keys

struct Literal {
    std::string text;  // a number exactly as it was written
    bool operator==(const Literal&) const = default;
};

// One object already in the text form; written out verbatim.
struct Raw {
    std::string text;
    bool operator==(const Raw&) const = default;
};

struct Value {
    std::variant<std::nullptr_t, bool, double, int64_t, Literal, std::string, Array, Object, Raw> v;

    Value() : v(nullptr) {}
    Value(std::nullptr_t) : v(nullptr) {}        // NOLINT
    Value(bool b) : v(b) {}                      // NOLINT
    Value(double d) : v(d) {}                    // NOLINT
    Value(int64_t i) : v(i) {}                   // NOLINT
    Value(int i) : v(int64_t{i}) {}              // NOLINT
    Value(Literal l) : v(std::move(l)) {}        // NOLINT
    Value(std::string s) : v(std::move(s)) {}    // NOLINT
    Value(const char* s) : v(std::string(s)) {}  // NOLINT
    Value(Array a) : v(std::move(a)) {}          // NOLINT
    Value(Object o) : v(std::move(o)) {}         // NOLINT
    Value(Raw r) : v(std::move(r)) {}            // NOLINT

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    T& as() {
        return std::get<T>(v);
    }
    template <class T>
    const T& as() const {
        return std::get<T>(v);
    }
    bool operator==(const Value&) const = default;
};

// Appends the text form of `v` to `out`.
void write(std::string& out, const Value& v);
std::string toText(const Value& v);

// Shortest round-trip decimal in the ECMAScript plain/exponent form.
void writeFloat(std::string& out, double d);
// A string in quotes with the escapes above.
void writeString(std::string& out, std::string_view s);

// Reads the first JSON value of `text`; whatever follows it is not read.
// Numbers are kept as Literal. Empty or blank input fails with "EOF".
Result<Value> parseFirst(std::string_view text);

// The same, decoding strings inside `text` itself, which is left changed:
// a large body is then not copied once more while it is read.
Result<Value> parseFirstInPlace(std::string& text);

// Reads exactly one JSON value (trailing non-blank text is an error).
// Numbers are kept as Literal.
Result<Value> parseAll(std::string_view text);

// The text form of a stored document: parses `stored` (empty text or null give
// an empty object; anything but an object is an error), turns every number
// into a Float, sets the top-level "id" to `id`, and writes the result.
// `archivedTrue`, when given, is set to whether the top-level "archived" is
// the boolean true.
Result<Raw> canonicalStored(std::string_view stored, int64_t id, bool* archivedTrue = nullptr);
// The same, appended to `out`; on failure `out` is left as it was.
Status appendStored(std::string& out, std::string_view stored, int64_t id, bool* archivedTrue = nullptr);

// The kind of a value with its article, as error messages name it: "null",
// "a boolean", "a number", "a string", "an array" or "an object".
const char* kindName(const Value& v);

// "cannot read <kind of v> as <expected>".
Error wrongKind(const Value& v, std::string_view expected);

// Takes the objects out of an array of objects, where null stands for no
// array and a null element for an empty object. Fails (with wrongKind) on any
// other value or element, `out` then holding the objects before it.
Status takeObjects(Value& v, std::vector<Object>& out);

// Reads an integer id out of one value: int64 as is, Float truncated toward
// zero, Literal only when its whole text is a base-10 int64; anything else is
// not readable (id 0, false).
std::pair<int64_t, bool> getID64(const Value& v);
// The same for a member of an object; a missing key is not readable.
std::pair<int64_t, bool> getID64(const Object& o, std::string_view key);

}  // namespace qm::json
