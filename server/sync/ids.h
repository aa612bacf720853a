// Ids that no two computers ever make alike, and the item numbers (序号)
// that every computer agrees on.
//
// An id stays an integer <= 2^53-1 (the largest the page holds exactly). Its
// top 20 bits are the number of the computer that made it, the low 33 bits
// count that computer's new documents:
//     id = number * 2^33 + n,   number in 1 .. 2^20-1,  n in 1 .. 2^33-1
// Ids below 2^33 (number 0) are those made before sync was turned on; the
// join keeps them where the folder does not use them yet and gives the others
// new ids of the joining computer's block. A computer picks its number at
// random among those no computer file in the folder names yet; two computers
// that picked the same one before seeing each other are told apart by
// numberClash, and the one that must move takes a new number (and gives its
// documents of the old block new ids, as the join does).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hlc.h"

namespace qm::sync {

inline constexpr int kCounterBits = 33;
inline constexpr int64_t kBlockSize = int64_t{1} << kCounterBits;
inline constexpr int64_t kMaxNumber = (int64_t{1} << 20) - 1;
inline constexpr int64_t kMaxId = (int64_t{1} << 53) - 1;

// The block's first id is number * 2^33 + 1; 0 for a number out of range.
int64_t firstIdOf(int64_t number);
// The number of the computer whose block holds `id` (0: made before sync).
int64_t numberOf(int64_t id);

// The next id of computer `number` after the largest of its ids seen so far
// (`largestUsed`, 0 when none); 0 when the block is full.
int64_t nextId(int64_t number, int64_t largestUsed);

// A number in 1..kMaxNumber that `taken` does not hold, drawn from `random`.
int64_t pickNumber(uint64_t random, const std::set<int64_t>& taken);

// Whether computer `self` must give up `number` because another computer
// (`others`: computer id -> number) holds it too and has the smaller id.
bool numberClash(uint64_t self, int64_t number, const std::map<uint64_t, int64_t>& others);

// The 序号 of every item ever made, deleted ones included (so a delete
// renumbers nothing): an item made before sync keeps its id as number; the
// others follow the largest such id, in the order of the stamps of the
// changes that made them (ties by id). Every computer holding the same items
// computes the same numbers.
struct Birth {
    int64_t id;
    Hlc born;
};
std::map<int64_t, int64_t> autoNumbers(const std::vector<Birth>& items);

}  // namespace qm::sync
