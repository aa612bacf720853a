// The merge rules between computers that hand each other their batches
// directly: members and item values merge one by one, the later write wins
// everywhere, the losing value is kept, deletes meet edits.
#include <gtest/gtest.h>

#include "sync_test_util.h"

namespace qm::sync {
namespace {

using json::Object;
using testing::deliver;
using testing::docOf;
using testing::edit;
using testing::everything;
using testing::parseObject;
using testing::setValue;

// Two computers in memory start from the same list and item, change them apart and then hand over
// their batches, with no folder involved. Pages' writes enter through localChange as whole
// documents, leave through outgoing() and are compared as the text of everything(). The small
// offsets from kNow set which write is later, whatever the order of delivery. Whether a write had
// seen the other one matters as well: a write made after a delivery replaces the old value
// quietly, while two made apart leave a syncConflicts record.
constexpr int64_t kNow = 1766041234567;

// Two computers that share one list with one item, as after a join.
class TwoComputers : public ::testing::Test {
protected:
    void SetUp() override {
        // The ids come first because the item's text has to name its list.
        list = home.newId();
        item = home.newId();
        home.localChange("lists", list, parseObject(R"({"name":"工作","order":1})"), kNow);
        home.localChange(
            "items", item,
            parseObject(R"({"listId":)" + std::to_string(list) + R"(,"createdAt":1,"data":{"5":"起草","6":"高"}})"),
            kNow);
        // Gives both sides a common base, so that work's later edits count as made with home's
        // first values in view and do not conflict with them.
        deliver(home, work);
        ASSERT_EQ(everything(home), everything(work));
    }
    // Both directions are needed, as each side may hold batches the other lacks. Each use also
    // checks that the two computers agree.
    void exchange() {
        deliver(home, work);
        deliver(work, home);
        ASSERT_EQ(everything(home), everything(work));
    }
    // Dereferences without a check, so the item has to be there; a test that may have lost it
    // asserts docOf first.
    Object itemAt(const SyncState& s) { return *docOf(s, "items", item); }

    // The second arguments give each computer its own block of ids, which keeps newId() apart on
    // the two without any contact between them.
    SyncState home{0x1111, 1}, work{0x2222, 2};
    int64_t list = 0, item = 0;
};

// Merging whole items would fail here: work's copy, written at +20, still has the old "起草" and
// would overwrite home's "定稿" from +10.
TEST_F(TwoComputers, DifferentValuesOfOneItemBothSurvive) {
    edit(
        home, "items", item, [](Object& d) { setValue(d, "5", "定稿"); }, kNow + 10);
    edit(
        work, "items", item, [](Object& d) { setValue(d, "6", "低"); }, kNow + 20);
    edit(
        work, "lists", list, [](Object& d) { d["name"] = "工作 2"; }, kNow + 30);
    exchange();
    EXPECT_EQ(json::toText(itemAt(home)["data"]), R"({"5":"定稿","6":"低"})");
    EXPECT_EQ(json::toText(docOf(home, "lists", list)->at("name")), R"("工作 2")");
    EXPECT_FALSE(itemAt(home).contains("syncConflicts"));
}

// home wins with +20 over +10 although its batch is delivered first, so the order of arrival plays
// no part.
TEST_F(TwoComputers, TheSameValueChangedOnBothKeepsTheLoserWithItsComputer) {
    edit(
        home, "items", item, [](Object& d) { setValue(d, "5", "家里的"); }, kNow + 20);
    edit(
        work, "items", item, [](Object& d) { setValue(d, "5", "单位的"); }, kNow + 10);
    deliver(home, work);
    deliver(work, home);
    // Keyed by the computer's id as text; visible() uses it to put computerName beside the id in
    // each record.
    const std::map<std::string, std::string> names{{home.self(), "家里的电脑"}, {work.self(), "单位的电脑"}};
    for (const SyncState* s : {&home, &work}) {
        Object d = s->visible("items", names).front();
        EXPECT_EQ(json::toText(d["data"]), R"({"5":"家里的","6":"高"})") << "the later stamp wins everywhere";
        // The record describes the losing write: its time and stamp are work's, kNow + 10 with
        // counter 0, since that time is past every stamp work had seen.
        EXPECT_EQ(json::toText(d["syncConflicts"]),
                  R"([{"at":)" + std::to_string(kNow + 10) + R"(,"computer":")" + work.self() +
                      R"(","computerName":"单位的电脑","field":"5","hlc":")" + toText(Hlc{kNow + 10, 0, 0x2222}) +
                      R"(","member":"data","value":"单位的"}])");
    }
    EXPECT_EQ(everything(home), everything(work));
}

TEST_F(TwoComputers, PickingOrDismissingTheLoserSettlesItEverywhere) {
    struct Case {
        const char* what;
        bool takeLoser;
        const char* home;
        const char* work;
    } cases[] = {{"用这个值", true, "家里的 1", "单位的 1"}, {"忽略", false, "家里的 2", "单位的 2"}};
    for (const Case& c : cases) {
        edit(
            home, "items", item, [&](Object& d) { setValue(d, "5", c.home); }, kNow + 200);
        edit(
            work, "items", item, [&](Object& d) { setValue(d, "5", c.work); }, kNow + 100);
        exchange();
        Object shown = itemAt(work);
        ASSERT_TRUE(shown.contains("syncConflicts")) << c.what;
        // Read from the record, not assumed: in the second case both clocks already stand at kNow
        // + 300, so the offsets +200 and +100 no longer decide which write wins.
        const json::Value loser = shown["syncConflicts"].as<json::Array>().front().as<Object>().at("value");
        const json::Value kept = c.takeLoser ? loser : shown["data"].as<Object>()["5"];
        // Were the two values equal, the check after the exchange could not tell picking from
        // dismissing.
        EXPECT_NE(json::toText(loser), json::toText(shown["data"].as<Object>()["5"]));
        // The page drops the record and writes the value it keeps.
        edit(
            work, "items", item,
            [&](Object& d) {
                // When the loser is dismissed the value written is the one already shown, so the
                // missing record is all that says the conflict is settled.
                d.erase("syncConflicts");
                setValue(d, "5", kept);
            },
            kNow + 300);
        exchange();
        for (const SyncState* s : {&home, &work}) {
            EXPECT_EQ(json::toText(itemAt(*s)["data"].as<Object>()["5"]), json::toText(kept)) << c.what;
            EXPECT_FALSE(itemAt(*s).contains("syncConflicts")) << c.what;
        }
    }
}

// The edit is made without knowledge of the delete, and its later stamp (+20 over +10) wins. The
// delete is then the losing write and is recorded like a lost value, under the member "$deleted"
// with the value true.
TEST_F(TwoComputers, AnEditLaterThanADeleteBringsTheDocumentBackAndSaysSo) {
    home.localChange("items", item, std::nullopt, kNow + 10);
    edit(
        work, "items", item, [](Object& d) { setValue(d, "5", "还要做"); }, kNow + 20);
    exchange();
    ASSERT_TRUE(docOf(home, "items", item));
    EXPECT_EQ(json::toText(itemAt(home)["data"].as<Object>()["5"]), R"("还要做")");
    const std::string record = json::toText(itemAt(home)["syncConflicts"]);
    EXPECT_NE(record.find(R"("member":"$deleted")"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("value":true)"), std::string::npos) << record;
}

TEST_F(TwoComputers, ADeleteLaterThanAnEditPutsTheEditInTheBin) {
    edit(
        work, "items", item, [](Object& d) { setValue(d, "5", "改过"); }, kNow + 10);
    home.localChange("items", item, std::nullopt, kNow + 20);
    exchange();
    EXPECT_FALSE(docOf(home, "items", item));
    // A deleted document keeps its replica; binned() gives the key under which replicas() still
    // holds it.
    const auto bin = home.binned();
    ASSERT_EQ(bin.size(), 1u);
    // The bin holds the document with the edit: nothing is lost.
    const Object inBin = materialize(home.replicas().at(bin.front()));
    EXPECT_EQ(json::toText(inBin.at("data")), R"({"5":"改过","6":"高"})");
}

TEST_F(TwoComputers, ItemsAddedToAListDeletedElsewhereGoWithItToTheBin) {
    const int64_t added = work.newId();
    work.localChange("items", added, parseObject(R"({"listId":)" + std::to_string(list) + "}"), kNow + 10);
    work.localChange("fields", work.newId(), parseObject(R"({"listId":)" + std::to_string(list) + "}"), kNow + 11);
    // home deletes what it knows of: the old item and the list. Nobody deletes the added item or
    // the field; they disappear because their listId names a deleted list.
    home.localChange("items", item, std::nullopt, kNow + 20);
    home.localChange("lists", list, std::nullopt, kNow + 21);
    exchange();
    for (const SyncState* s : {&home, &work}) {
        EXPECT_TRUE(s->visible("items").empty());
        EXPECT_TRUE(s->visible("fields").empty());
        EXPECT_EQ(s->binned().size(), 4u) << "the list, its field and both items";
    }
}

TEST_F(TwoComputers, NewIdsNeverMeetAndNumbersAgree) {
    std::set<int64_t> ids{list, item};
    for (int i = 0; i < 5; ++i) {
        for (SyncState* s : {&home, &work}) {
            // Nothing is delivered inside the loop, so neither computer can know which ids the
            // other has given out.
            const int64_t id = s->newId();
            EXPECT_TRUE(ids.insert(id).second) << id;
            EXPECT_LE(id, kMaxId);
            // Both computers create an item at the same wall time in each turn, so the order of
            // creation has ties that both have to break alike for the numbers to agree.
            s->localChange("items", id, parseObject(R"({"listId":)" + std::to_string(list) + "}"), kNow + 10 + i);
        }
    }
    exchange();
    std::set<int64_t> numbers;
    for (const Object& d : home.visible("items")) EXPECT_TRUE(numbers.insert(d.at("autoNumber").as<int64_t>()).second);
    // One item from SetUp and 5 times 2 new ones make 11. Eleven different numbers from 1 to 11
    // leave no gap.
    EXPECT_EQ(numbers.size(), 11u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 11);
}

TEST_F(TwoComputers, DocumentsArriveInTheShapeTheyWereWritten) {
    // Missing, empty and null data must stay three different shapes, even though item values are
    // merged one by one; the same goes for a value that is an empty text, an empty list or null.
    for (const char* text : {R"({"listId":1})", R"({"data":{},"listId":1})", R"({"data":null,"listId":1})",
                             R"({"data":{"5":"","6":[],"7":null},"listId":1,"n":1.50})",
                             R"({"data":{"5":{"deep":[1,{"x":"<&>"}]}},"listId":1})"}) {
        const int64_t id = home.newId();
        Object written = parseObject(text);
        home.localChange("items", id, written, kNow);
        deliver(home, work);
        // The id is added to the document when it is stored, and autoNumber is derived, so one is
        // added to the expected text and the other taken out of the held one.
        written["id"] = id;
        for (const SyncState* s : {&home, &work}) {
            Object held = *docOf(*s, "items", id);
            held.erase("autoNumber");
            EXPECT_EQ(json::toText(held), json::toText(written)) << text;
        }
    }
}

TEST_F(TwoComputers, ABatchAppliedTwiceOrOutOfOrderWaitsOrChangesNothing) {
    edit(
        home, "items", item, [](Object& d) { setValue(d, "5", "一"); }, kNow + 10);
    const Batch first = home.outgoing().front();
    // Takes the first batch off outgoing(), so that front() below gives the second.
    home.written(first.origin.seq);
    edit(
        home, "items", item, [](Object& d) { setValue(d, "5", "二"); }, kNow + 20);
    const Batch second = home.outgoing().front();
    // The second batch follows directly on the first, which work does not have yet. Applying it
    // now would leave a gap in home's sequence.
    EXPECT_EQ(work.readiness(second), SyncState::Readiness::waiting);
    work.applyBatch(first);
    EXPECT_EQ(work.readiness(first), SyncState::Readiness::alreadyApplied);
    work.applyBatch(second);
    EXPECT_EQ(json::toText(itemAt(work)["data"].as<Object>()["5"]), R"("二")");
}

TEST_F(TwoComputers, ReplicasAndBatchesReadBackFromTheirText) {
    edit(
        home, "items", item, [](Object& d) { setValue(d, "5", "家里的"); }, kNow + 20);
    edit(
        work, "items", item,
        [](Object& d) {
            setValue(d, "5", "<单位&的>");
            // A removed member has to travel in the batch too, not just a changed value.
            d.erase("createdAt");
        },
        kNow + 10);
    // Taken before exchange(), because a delivery empties outgoing().
    const Batch b = work.outgoing().front();
    auto back = batchFromJson(*json::parseAll(json::toText(toJson(b))));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(json::toText(toJson(*back)), json::toText(toJson(b)));
    exchange();
    auto snap = snapshotFromJson(*json::parseAll(json::toText(toJson(home.snapshot()))));
    ASSERT_TRUE(snap.ok()) << snap.message();
    // A third computer that gets no batch at all, so whatever it shows, the kept losing value
    // included, came out of the snapshot's text.
    SyncState fresh(0x3333, 3);
    fresh.mergeSnapshot(*snap);
    EXPECT_EQ(everything(fresh), everything(home));
    // Merging also moves the count of applied batches, so that home's next batch can follow on and
    // those the snapshot covers are not awaited.
    EXPECT_EQ(fresh.applied().at(home.self()), home.ownSeq());

    // One fault in each: an unknown collection, an id given as text, a stamp that cannot be read,
    // and an operation with no "set".
    for (const char* bad : {R"({"c":"notes","id":1,"at":"0001766041234567.00000000.0000000000001111","set":{}})",
                            R"({"c":"items","id":"1","at":"0001766041234567.00000000.0000000000001111","set":{}})",
                            R"({"c":"items","id":1,"at":"yesterday","set":{}})",
                            R"({"c":"items","id":1,"at":"0001766041234567.00000000.0000000000001111"})"})
        EXPECT_FALSE(opFromJson(*json::parseAll(bad)).ok()) << bad;
}

}  // namespace
}  // namespace qm::sync
