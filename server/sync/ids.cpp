/*
 * Splits the id space into one block per computer number, hands out ids within a block, and
 * derives item numbers. The functions keep no state, so a result is only as good as the ids and
 * numbers the caller passes in. A 0 from firstIdOf, nextId or pickNumber means there is none to
 * give.
 */
#include "ids.h"

#include <algorithm>

namespace qm::sync {

int64_t firstIdOf(int64_t number) { return number < 1 || number > kMaxNumber ? 0 : number * kBlockSize + 1; }

int64_t numberOf(int64_t id) { return id < 0 ? 0 : id >> kCounterBits; }

int64_t nextId(int64_t number, int64_t largestUsed) {
    const int64_t first = firstIdOf(number);
    if (first == 0) return 0;
    if (largestUsed < first) return first;
    if (numberOf(largestUsed) != number) return first;
    const int64_t next = largestUsed + 1;
    // After the block's last id, next falls in the block of number + 1, so 0 is given instead of
    // another computer's id.
    return numberOf(next) == number ? next : 0;
}

int64_t pickNumber(uint64_t random, const std::set<int64_t>& taken) {
    const int64_t start = static_cast<int64_t>(random % static_cast<uint64_t>(kMaxNumber)) + 1;
    for (int64_t i = 0; i < kMaxNumber; ++i) {
        // Walks round from the random start, 1 following kMaxNumber, so each number is tried once
        // before giving up.
        const int64_t n = (start - 1 + i) % kMaxNumber + 1;
        if (!taken.contains(n)) return n;
    }
    return 0;
}

bool numberClash(uint64_t self, int64_t number, const std::map<uint64_t, int64_t>& others) {
    return std::any_of(others.begin(), others.end(),
                       [&](const auto& o) { return o.first != self && o.second == number && o.first < self; });
}

std::map<int64_t, int64_t> autoNumbers(const std::vector<Birth>& items) {
    std::map<int64_t, int64_t> out;
    std::vector<Birth> synced;
    int64_t base = 0;
    for (const Birth& b : items) {
        if (numberOf(b.id) == 0) {
            out[b.id] = b.id;
            base = std::max(base, b.id);
        } else {
            synced.push_back(b);
        }
    }
    std::sort(synced.begin(), synced.end(),
              [](const Birth& a, const Birth& b) { return a.born != b.born ? a.born < b.born : a.id < b.id; });
    // With ids 3 and 7 from before sync, the first two synced items become 8 and 9.
    for (const Birth& b : synced) out[b.id] = ++base;
    return out;
}

}  // namespace qm::sync
