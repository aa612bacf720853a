// ASCII letter case, for the protocol words and keys that are matched without
// regard to it (header values, file extensions, import keys). Bytes outside
// A-Z, UTF-8 included, are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace qm::ascii {

constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = toLower(c);
    return out;
}

constexpr bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (toLower(a[i]) != toLower(b[i])) return false;
    }
    return true;
}

}  // namespace qm::ascii
