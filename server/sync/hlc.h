// The hybrid logical clock that orders every change a computer makes.
//
// A stamp is (wall milliseconds, counter, computer). A computer stamps each
// change with its wall clock, but never below the largest stamp it has made
// or seen, counting up within one millisecond; so a change made after seeing
// another is always later than it, whatever the two wall clocks say. A
// computer whose clock runs a day ahead wins the changes it makes before the
// others see them, but not the ones the others make afterwards: they stamp
// past it at once. The computer id breaks the last tie, so no two stamps of
// two computers are ever equal and every computer orders them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::sync {

struct Hlc {
    int64_t wall = 0;      // epoch ms
    uint32_t counter = 0;  // changes within one wall millisecond
    uint64_t computer = 0;

    // Spelled out: clang-tidy takes a defaulted <=> for a comparison with 0.
    bool operator==(const Hlc&) const = default;
    bool operator<(const Hlc& o) const {
        if (wall != o.wall) return wall < o.wall;
        if (counter != o.counter) return counter < o.counter;
        return computer < o.computer;
    }
    bool operator>(const Hlc& o) const { return o < *this; }
    bool operator<=(const Hlc& o) const { return !(o < *this); }
    bool operator>=(const Hlc& o) const { return !(*this < o); }
    bool isZero() const { return wall == 0 && counter == 0 && computer == 0; }
};

// "0001766041234567.00000003.a1b2c3d4e5f60718": fixed width, so that the texts
// sort as the stamps do.
std::string toText(const Hlc& h);
std::optional<Hlc> parseHlc(std::string_view text);

// A computer id: 64 random bits, written as 16 lowercase hex digits.
std::string computerText(uint64_t id);
std::optional<uint64_t> parseComputer(std::string_view text);

class Clock {
public:
    explicit Clock(uint64_t computer, Hlc last = {}) : computer_(computer), last_(last) {}

    // The stamp of a change made now, `physicalMs` being the wall clock:
    // later than every stamp made or observed before.
    Hlc stamp(int64_t physicalMs);
    // Takes in a stamp seen in another computer's change.
    void observe(const Hlc& seen);
    // The largest stamp made or observed (kept across restarts by the caller).
    const Hlc& last() const { return last_; }
    uint64_t computer() const { return computer_; }

private:
    uint64_t computer_;
    Hlc last_;
};

}  // namespace qm::sync
