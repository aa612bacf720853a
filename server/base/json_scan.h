// The byte-level scanners of JSON text shared by the reader, the writer and
// the fast path for stored documents. Internal to the base layer.
#pragma once

#include <cstddef>
#include <string_view>

namespace qm::json {

// Deeper input is refused rather than risking the stack of a request thread
// (the writer and the destructors recurse).
inline constexpr size_t kMaxDepth = 1000;

inline constexpr char kHex[] = "0123456789abcdef";

// Table of ASCII bytes that cannot be copied into a string as they are.
struct EscapeTable {
    bool needs[128] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) needs[c] = true;
        needs[static_cast<int>('"')] = needs[static_cast<int>('\\')] = true;
        needs[static_cast<int>('<')] = needs[static_cast<int>('>')] = needs[static_cast<int>('&')] = true;
    }
};
inline constexpr EscapeTable kEscape;

// Length of the valid UTF-8 sequence starting at s[i] (which is >= 0x80), or
// 0 when it is not valid: overlong forms, surrogates and values above
// U+10FFFF are not valid.
size_t utf8Length(std::string_view s, size_t i);

// End of the run from s[i] of bytes that a JSON string holds as they are:
// it stops at a byte to escape (quote, backslash, control, < > &), at U+2028
// or U+2029 (line ends in JavaScript source), at a byte that is not valid
// UTF-8, or at the end.
size_t plainRunEnd(std::string_view s, size_t i);

// Length of the escape at s[i] (a backslash) when it is one that
// writeString writes, else 0: a text holding any other escape is not in the
// written form, though it reads the same.
size_t writtenEscapeLength(std::string_view s, size_t i);

// End of the run from s[i] of plain bytes and escapes as writeString
// writes them.
size_t writtenRunEnd(std::string_view s, size_t i);

}  // namespace qm::json
