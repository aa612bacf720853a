// The hybrid logical clock and the id blocks and item numbers.
#include <gtest/gtest.h>

#include <set>

#include "hlc.h"
#include "ids.h"
#include "sync_test_util.h"

namespace qm::sync {
namespace {

using testing::docOf;
using testing::parseObject;

TEST(SyncClock, TextSortsAsTheStampsAndReadsBack) {
    const Hlc stamps[] = {
        {0, 0, 1},
        {1766041234567, 0, 2},
        {1766041234567, 1, 1},
        {1766041234567, 1, 0xfffffffffffffff0ULL},
        {1766041234568, 0, 0},
        {32503680000000, 0xffffffff, 7},
    };
    for (size_t i = 0; i < std::size(stamps); ++i) {
        auto back = parseHlc(toText(stamps[i]));
        ASSERT_TRUE(back) << toText(stamps[i]);
        EXPECT_EQ(*back, stamps[i]);
        if (i > 0) {
            EXPECT_LT(stamps[i - 1], stamps[i]);
            EXPECT_LT(toText(stamps[i - 1]), toText(stamps[i]));
        }
    }
    for (const char* bad : {"", "1766041234567.0.1", "0001766041234567.00000003.A1B2C3D4E5F60718",
                            "0001766041234567.00000003.a1b2c3d4e5f6071", "0001766041234567-00000003-a1b2c3d4e5f60718",
                            "+001766041234567.00000003.a1b2c3d4e5f60718"})
        EXPECT_FALSE(parseHlc(bad)) << bad;
}

TEST(SyncClock, StampsOnlyGrowWhateverTheWallClockDoes) {
    Clock c(5);
    struct Step {
        int64_t wall;
        Hlc expected;
    } steps[] = {
        {1000, {1000, 0, 5}},  // first stamp: the wall clock
        {1000, {1000, 1, 5}},  // same millisecond: counted
        {900, {1000, 2, 5}},   // the clock went back: still later
        {1001, {1001, 0, 5}},  // the wall clock passes the last stamp again
    };
    for (const Step& s : steps) EXPECT_EQ(c.stamp(s.wall), s.expected) << s.wall;
    c.observe(Hlc{5000, 3, 9});  // another computer's clock is ahead
    EXPECT_EQ(c.stamp(1002), (Hlc{5000, 4, 5}));
    c.observe(Hlc{10, 0, 9});  // an old stamp changes nothing
    EXPECT_EQ(c.stamp(1003), (Hlc{5000, 5, 5}));
}

// Computer A's clock runs a day ahead. Its edit wins against one B made
// before seeing it (the later stamp), but not against B's edits made after
// B saw it: B stamps past A at once, without waiting a day.
TEST(SyncClock, AClockADayAheadDoesNotWinForEver) {
    constexpr int64_t kDay = 86400000;
    const int64_t now = 1766041234567;
    SyncState a(0xa, 1), b(0xb, 2);
    const int64_t item = a.newId();
    a.localChange("items", item, parseObject(R"({"listId":1,"data":{"5":"a0"}})"), now + kDay);
    testing::deliver(a, b);

    b.localChange("items", item, parseObject(R"({"listId":1,"data":{"5":"b before"}})"), now + 1000);
    a.localChange("items", item, parseObject(R"({"listId":1,"data":{"5":"a concurrent"}})"), now + kDay + 2000);
    testing::deliver(b, a);
    testing::deliver(a, b);
    EXPECT_EQ(json::toText(docOf(a, "items", item)->at("data")), R"({"5":"a concurrent"})");
    EXPECT_EQ(json::toText(docOf(b, "items", item)->at("data")), R"({"5":"a concurrent"})");

    // B, having seen A's edit, edits one second later by its own clock.
    ASSERT_TRUE(testing::edit(
        b, "items", item, [](json::Object& d) { testing::setValue(d, "5", "b after"); }, now + 3000));
    testing::deliver(b, a);
    for (const SyncState* s : {&a, &b}) {
        EXPECT_EQ(json::toText(docOf(*s, "items", item)->at("data")), R"({"5":"b after"})") << s->self();
        EXPECT_FALSE(docOf(*s, "items", item)->contains("syncConflicts")) << s->self();
    }
}

TEST(SyncIds, BlocksStayApartAndBelowTwoToTheFiftyThree) {
    EXPECT_EQ(firstIdOf(1), (int64_t{1} << 33) + 1);
    EXPECT_EQ(firstIdOf(0), 0);
    EXPECT_EQ(firstIdOf(kMaxNumber + 1), 0);
    EXPECT_EQ(nextId(kMaxNumber, 0), kMaxNumber * kBlockSize + 1);
    EXPECT_EQ(nextId(kMaxNumber, kMaxId - 1), kMaxId);
    EXPECT_EQ(nextId(kMaxNumber, kMaxId), 0) << "a full block gives no id";
    EXPECT_EQ(nextId(3, 17), firstIdOf(3)) << "an id made before sync does not move the block's count";
    EXPECT_EQ(nextId(3, firstIdOf(4)), firstIdOf(3)) << "another block's id does not either";
    EXPECT_EQ(numberOf(17), 0);
    EXPECT_EQ(numberOf(nextId(3, firstIdOf(3) + 40)), 3);

    std::set<int64_t> taken{1, 2, 3};
    EXPECT_EQ(pickNumber(0, taken), 4);
    EXPECT_EQ(pickNumber(uint64_t(kMaxNumber) - 1, {kMaxNumber}), 1) << "wraps past the last number";
    EXPECT_EQ(pickNumber(41, {}), 42);

    struct Clash {
        uint64_t self;
        int64_t number;
        std::map<uint64_t, int64_t> others;
        bool mustMove;
    } clashes[] = {
        {5, 7, {{4, 7}}, true},
        {5, 7, {{6, 7}}, false},
        {5, 7, {{4, 8}, {6, 9}}, false},
        {5, 7, {{5, 7}}, false},
    };
    for (const Clash& c : clashes) EXPECT_EQ(numberClash(c.self, c.number, c.others), c.mustMove);
}

TEST(SyncIds, ItemNumbersFollowTheOldIdsThenTheOrderOfCreation) {
    const int64_t a1 = firstIdOf(9), a2 = firstIdOf(9) + 1, b1 = firstIdOf(2);
    std::vector<Birth> births{
        {a2, {300, 0, 9}}, {12, {50, 0, 1}}, {b1, {200, 0, 2}}, {a1, {200, 0, 9}}, {3, {1, 0, 1}}};
    std::map<int64_t, int64_t> expected{{3, 3}, {12, 12}, {b1, 13}, {a1, 14}, {a2, 15}};
    EXPECT_EQ(autoNumbers(births), expected);
    std::reverse(births.begin(), births.end());
    EXPECT_EQ(autoNumbers(births), expected) << "the order they are listed in plays no part";
}

}  // namespace
}  // namespace qm::sync
