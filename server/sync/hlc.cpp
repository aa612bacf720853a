/*
 * Writes stamps and computer ids as fixed-width text, reads them back, and moves a computer's
 * clock forward. Reading refuses any other spelling, so a value has one text. The clock holds a
 * single stamp, which stamp steps past and observe raises, so a foreign stamp must be observed
 * before the change that follows it is stamped.
 */
#include "hlc.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace qm::sync {

namespace {

template <class T>
std::optional<T> parseFixed(std::string_view s, size_t width, int base) {
    if (s.size() != width) return std::nullopt;
    // from_chars alone would take a minus sign or uppercase hex; "0000000A" is refused here.
    for (char c : s) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = c >= 'a' && c <= 'f';
        if (!digit && !(base == 16 && hex)) return std::nullopt;
    }
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string toText(const Hlc& h) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%016lld.%08x.%016llx", static_cast<long long>(h.wall), h.counter,
                  static_cast<unsigned long long>(h.computer));
    return buf;
}

std::optional<Hlc> parseHlc(std::string_view t) {
    if (t.size() != 16 + 1 + 8 + 1 + 16 || t[16] != '.' || t[25] != '.') return std::nullopt;
    auto wall = parseFixed<int64_t>(t.substr(0, 16), 16, 10);
    auto counter = parseFixed<uint32_t>(t.substr(17, 8), 8, 16);
    auto computer = parseFixed<uint64_t>(t.substr(26), 16, 16);
    if (!wall || !counter || !computer) return std::nullopt;
    return Hlc{*wall, *counter, *computer};
}

std::string computerText(uint64_t id) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(id));
    return buf;
}

std::optional<uint64_t> parseComputer(std::string_view text) { return parseFixed<uint64_t>(text, 16, 16); }

// From a last stamp of wall 1000, counter 3: physicalMs 1001 gives (1001, 0), while 1000 or 990
// gives (1000, 4). A full counter carries into the wall.
Hlc Clock::stamp(int64_t physicalMs) {
    if (physicalMs > last_.wall) {
        last_ = Hlc{physicalMs, 0, computer_};
    } else {
        // The wall clock stands still or went back (or another computer's
        // clock is ahead): count on from the largest stamp known.
        last_ = last_.counter == UINT32_MAX ? Hlc{last_.wall + 1, 0, computer_}
                                            : Hlc{last_.wall, last_.counter + 1, computer_};
    }
    return last_;
}

void Clock::observe(const Hlc& seen) {
    // The foreign computer id stays in last_ until the next stamp, which raises wall or counter
    // and so is later whichever id is smaller.
    if (seen > last_) last_ = seen;
}

}  // namespace qm::sync
