#include "json_scan.h"

namespace qm::json {
namespace {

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

}  // namespace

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

}  // namespace qm::json
