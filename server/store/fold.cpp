#include "fold.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace qm {
namespace {

constexpr auto kFoldOptions = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                                             UTF8PROC_CASEFOLD | UTF8PROC_IGNORE);
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr size_t kNone = static_cast<size_t>(-1);
// Entries of the per-thread decomposition buffer kept between folds: enough
// for every short text; a longer one's room is given back after it.
constexpr size_t kKeptBuffer = size_t{1} << 14;

// The code point at s[i] and its length in bytes; length 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates, above U+10FFFF).
struct CodePoint {
    uint32_t value;
    size_t length;
};

CodePoint decodeAt(std::string_view s, size_t i) {
    auto at = [&](size_t k) -> uint32_t { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
    const uint32_t c = at(0);
    if (c < 0x80) return {c, 1};
    if (c >= 0xC2 && c <= 0xDF && cont(1)) return {(c & 0x1F) << 6 | (at(1) & 0x3F), 2};
    if (c >= 0xE0 && c <= 0xEF) {
        const uint32_t lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (at(1) >= lo && at(1) <= hi && cont(2)) return {(c & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F), 3};
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const uint32_t lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (at(1) >= lo && at(1) <= hi && cont(2) && cont(3))
            return {(c & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F), 4};
    }
    return {0, 0};
}

// Han ideographs of the two basic blocks: unchanged by the fold, and never
// composed with what stands before or after them.
bool isPlainIdeograph(uint32_t cp) { return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF); }

char asciiLower(uint32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Folds valid UTF-8 through utf8proc. The decomposition buffer is kept per
// thread: a rebuild folds hundreds of thousands of short runs.
void foldRun(std::string& out, std::string_view run) {
    thread_local std::vector<utf8proc_int32_t> buffer(64);
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(run.data());
    const auto length = static_cast<utf8proc_ssize_t>(run.size());
    utf8proc_ssize_t n =
        utf8proc_decompose(bytes, length, buffer.data(), static_cast<utf8proc_ssize_t>(buffer.size()), kFoldOptions);
    if (n > static_cast<utf8proc_ssize_t>(buffer.size())) {
        buffer.resize(static_cast<size_t>(n));
        n = utf8proc_decompose(bytes, length, buffer.data(), n, kFoldOptions);
    }
    // Only valid UTF-8 reaches here; should the library still refuse it, the
    // text is compared as it is rather than lost.
    utf8proc_ssize_t written = n < 0 ? n : utf8proc_reencode(buffer.data(), n, kFoldOptions);
    if (written < 0) {
        out.append(run);
    } else {
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(written));
    }
    if (buffer.size() > kKeptBuffer) std::vector<utf8proc_int32_t>(64).swap(buffer);
}

// The length of the longest start of `s` of at most `max` bytes that does not
// end inside a UTF-8 sequence.
size_t cutAtCharacter(std::string_view s, size_t max) {
    if (s.size() <= max) return s.size();
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

void appendFolded(std::string& out, std::string_view text) {
    // Runs of anything but ASCII, full-width ASCII and plain ideographs go
    // through utf8proc. A run takes in the one-byte character before it, so
    // that "e" followed by a combining accent still composes to "é".
    size_t runStart = kNone;
    size_t lastOneByte = kNone;  // where in `text` the last output byte came from, when it was one byte alone
    auto flush = [&](size_t end) {
        if (runStart == kNone) return;
        foldRun(out, text.substr(runStart, end - runStart));
        runStart = kNone;
    };
    size_t i = 0;
    while (i < text.size()) {
        const CodePoint c = decodeAt(text, i);
        if (c.length == 1 || (c.value >= 0xFF01 && c.value <= 0xFF5E)) {
            flush(i);
            // Full-width ASCII is ASCII under NFKC: U+FF01..U+FF5E map to U+0021..U+007E.
            out += asciiLower(c.length == 1 ? c.value : c.value - 0xFEE0);
            lastOneByte = i;
            i += c.length;
        } else if (c.length == 0) {
            flush(i);
            out += kReplacement;
            lastOneByte = kNone;
            ++i;
        } else if (isPlainIdeograph(c.value)) {
            flush(i);
            out.append(text.substr(i, c.length));
            lastOneByte = kNone;
            i += c.length;
        } else {
            if (runStart == kNone) {
                if (lastOneByte != kNone) {
                    out.pop_back();
                    runStart = lastOneByte;
                } else {
                    runStart = i;
                }
            }
            lastOneByte = kNone;
            i += c.length;
        }
    }
    flush(text.size());
}

void appendFolded(std::string& out, std::string_view text, size_t maxBytes) {
    const size_t start = out.size();
    if (text.size() <= maxBytes) {
        appendFolded(out, text);
    } else {
        // In pieces, until the folded form is long enough. A piece's end may
        // part a letter from an accent after it, which then fold apart: at
        // most one place per piece, in a text this long.
        const size_t piece = std::max<size_t>(maxBytes / 4, 16);
        while (!text.empty() && out.size() - start < maxBytes) {
            size_t n = cutAtCharacter(text, piece);
            if (n == 0) n = std::min(text.size(), piece);  // not UTF-8 there: bytes as they are
            appendFolded(out, text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    if (out.size() - start > maxBytes)
        out.resize(start + cutAtCharacter(std::string_view(out).substr(start), maxBytes));
}

std::string foldText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendFolded(out, text);
    return out;
}

size_t codePointCount(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        const size_t length = decodeAt(text, i).length;
        i += length == 0 ? 1 : length;
    }
    return count;
}

std::vector<std::string> queryWords(std::string_view query) {
    const std::string folded = foldText(query);
    std::vector<std::string> words;
    std::string_view rest = folded;
    // After the fold, the white space of other scripts and widths (U+3000,
    // U+00A0, U+2000..U+200A) is U+0020; these few stay as they are.
    auto spaceAt = [&](size_t i) -> size_t {
        const CodePoint c = decodeAt(rest, i);
        switch (c.value) {
            case ' ':
            case '\t':
            case '\n':
            case '\v':
            case '\f':
            case '\r':
            case 0x85:
            case 0x1680:
            case 0x2028:
            case 0x2029: return c.length;
            default: return 0;
        }
    };
    size_t start = 0, i = 0;
    auto take = [&](size_t end) {
        if (end > start) {
            std::string word(rest.substr(start, end - start));
            bool seen = false;
            for (const std::string& w : words) seen = seen || w == word;
            if (!seen) words.push_back(std::move(word));
        }
    };
    while (i < rest.size()) {
        const size_t space = spaceAt(i);
        if (space > 0) {
            take(i);
            i += space;
            start = i;
        } else {
            const size_t length = decodeAt(rest, i).length;
            i += length == 0 ? 1 : length;
        }
    }
    take(rest.size());
    return words;
}

}  // namespace qm
