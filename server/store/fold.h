// Text folding for search: the form in which a query and the texts it looks
// through are compared, so that letters match whatever their case and width.
//
// The fold is Unicode NFKC with full case folding, and default-ignorable code
// points (soft hyphen, zero-width space, variation selectors) removed, as
// utf8proc computes it: "ＡＢＣ１" and "Abc1" both fold to "abc1", "Ⅻ" to "xii",
// "ﬁ" to "fi". Bytes that are not valid UTF-8 fold to U+FFFD each. Han
// ideographs and ASCII, most of what a user types, take a short path that
// gives the same result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Appends the folded form of `text` to `out`.
void appendFolded(std::string& out, std::string_view text);
// The same, but only the first `maxBytes` of the folded form (cut before a
// character that would not fit whole), and no more of `text` folded than
// that takes: the fold can make a character eighteen times longer
// (U+FDFA), so a text of a few megabytes could take hundreds otherwise.
void appendFolded(std::string& out, std::string_view text, size_t maxBytes);
std::string foldText(std::string_view text);

// The number of code points of `text`, each byte that is not part of a valid
// UTF-8 sequence counting as one.
size_t codePointCount(std::string_view text);

// The words of a query: its folded form split at white space, each word once,
// in the order they first appear. A blank query has none.
std::vector<std::string> queryWords(std::string_view query);

}  // namespace qm
