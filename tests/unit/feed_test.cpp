// The change feed: what it logs, from which writers, how it is read and
// pruned, and what a restore does to it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "backup.h"
#include "store.h"
#include "store_fixture.h"

namespace qm {
namespace {

using json::Object;

// A change without its time, for comparing.
struct Seen {
    Collection coll;
    int64_t id;
    bool deleted;
    bool operator==(const Seen& o) const { return coll == o.coll && id == o.id && deleted == o.deleted; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << collectionName(s.coll) << ' ' << s.id << (s.deleted ? " deleted" : "");
}

class FeedTest : public StoreTest {
protected:
    // The changes after `seq`, which must still be kept.
    std::vector<Seen> seenSince(int64_t seq) {
        auto changes = store->changesSince(seq, 10000);
        EXPECT_TRUE(changes.ok()) << changes.message();
        std::vector<Seen> out;
        if (!changes) return out;
        int64_t last = seq;
        for (const Change& c : *changes) {
            EXPECT_GT(c.seq, last);
            last = c.seq;
            out.push_back({c.coll, c.id, c.deleted});
        }
        return out;
    }

    Object item(int64_t listId) { return {{"listId", listId}, {"data", Object{{"1", "x"}}}}; }
};

TEST_F(FeedTest, LogsEveryChangeOfTheFourCollectionsInCommitOrder) {
    EXPECT_EQ(store->feedHead(), 0);
    const int64_t before = nowMillis();
    const int64_t list = *store->insert(Collection::lists, {{"name", "L"}});
    const int64_t field = *store->insert(Collection::fields, {{"listId", list}, {"type", "date"}});
    const int64_t group = *store->insert(Collection::groups, {{"name", "G"}});
    const int64_t a = *store->insert(Collection::items, item(list));
    const int64_t b = *store->insert(Collection::items, item(list));
    Object changed = item(list);
    changed["id"] = a;
    ASSERT_TRUE(store->update(Collection::items, changed).ok());
    ASSERT_TRUE(store->update(Collection::groups, {{"id", group}, {"name", "H"}}).ok());
    ASSERT_TRUE(store->deleteByID(Collection::fields, field).ok());
    ASSERT_TRUE(store->deleteByListId(Collection::items, list).ok());
    // An update of no row and a delete of no row change nothing.
    ASSERT_TRUE(store->update(Collection::lists, {{"id", 99}, {"name", "none"}}).ok());
    ASSERT_TRUE(store->deleteByID(Collection::lists, 99).ok());
    // Another connection's writes, as a second Quillmark's.
    rawExec("UPDATE lists SET data='{\"name\":\"M\"}' WHERE id=" + std::to_string(list));
    const int64_t after = nowMillis();

    const std::vector<Seen> want{
        {Collection::lists, list, false},   {Collection::fields, field, false}, {Collection::groups, group, false},
        {Collection::items, a, false},      {Collection::items, b, false},      {Collection::items, a, false},
        {Collection::groups, group, false}, {Collection::fields, field, true},  {Collection::items, a, true},
        {Collection::items, b, true},       {Collection::lists, list, false}};
    EXPECT_EQ(seenSince(0), want);
    EXPECT_EQ(store->feedHead(), static_cast<int64_t>(want.size()));
    auto all = store->changesSince(0, 100);
    ASSERT_TRUE(all.ok());
    for (const Change& c : *all) {
        EXPECT_GE(c.at, before - 1);
        EXPECT_LE(c.at, after + 1);
    }
    // From a position, at most `limit`.
    auto some = store->changesSince(3, 2);
    ASSERT_TRUE(some.ok());
    ASSERT_EQ(some->size(), 2u);
    EXPECT_EQ((*some)[0].seq, 4);
    EXPECT_EQ((*some)[1].seq, 5);
    EXPECT_TRUE(store->changesSince(store->feedHead(), 10)->empty());

    // Kept in the file.
    reopen();
    EXPECT_EQ(seenSince(0), want);
}

TEST_F(FeedTest, CommitsWithItsChangeOrNotAtAll) {
    ASSERT_TRUE(store->insert(Collection::lists, {{"name", "L"}}).ok());
    const int64_t head = store->feedHead();
    // A replacement whose fill fails leaves rows and feed as they were.
    Status failed = store->replaceContents([](Store::Refill& r) -> Status {
        if (Status s = r.insert(Collection::lists, 7, {{"name", "new"}}); !s) return s;
        return Error{"stop"};
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(store->feedHead(), head);
    // One that succeeds logs every row it emptied and filled.
    ASSERT_TRUE(store
                    ->replaceContents([](Store::Refill& r) -> Status {
                        return r.insert(Collection::items, 5, {{"listId", 7}});
                    })
                    .ok());
    EXPECT_EQ(seenSince(head), (std::vector<Seen>{{Collection::lists, 1, true}, {Collection::items, 5, false}}));
}

TEST_F(FeedTest, ReadersPastTheHeadOrBelowWhatIsKeptAreRefused) {
    EXPECT_FALSE(store->changesSince(1, 10).ok());
    ASSERT_TRUE(store->insert(Collection::lists, {{"name", "L"}}).ok());
    ASSERT_TRUE(store->insert(Collection::lists, {{"name", "M"}}).ok());
    EXPECT_FALSE(store->changesSince(3, 10).ok());
    rawExec("DELETE FROM feed WHERE seq < 2");
    EXPECT_TRUE(store->changesSince(1, 10).ok());  // nothing after 1 is missing
    auto missed = store->changesSince(0, 10);
    ASSERT_FALSE(missed.ok());
    EXPECT_NE(missed.message().find("no longer kept"), std::string::npos) << missed.message();
}

// Pruning keeps what a durable reader or a reader in memory (the search
// index) has not taken in yet, and nothing else but the head.
TEST_F(FeedTest, PruningKeepsWhatReadersStillNeed) {
    const int64_t list = *store->insert(Collection::lists, {{"name", "L"}});
    Object doc = item(list);
    doc["id"] = *store->insert(Collection::items, item(list));
    // From several threads, so that the writes share commits.
    auto writeMany = [&](int n) {
        std::vector<std::thread> writers;
        writers.reserve(10);
        std::atomic<int> failed{0};
        for (int t = 0; t < 10; ++t) {
            writers.emplace_back([&] {
                for (int i = 0; i < n / 10; ++i) failed += !store->update(Collection::items, doc).ok();
            });
        }
        for (std::thread& w : writers) w.join();
        EXPECT_EQ(failed, 0);
    };

    // Durable positions: kept by name, checked, forgotten.
    EXPECT_EQ(*store->feedPosition("sync"), 0);
    ASSERT_TRUE(store->feedAcknowledge("sync", 2).ok());
    EXPECT_EQ(*store->feedPosition("sync"), 2);
    for (int64_t bad : {int64_t{-1}, store->feedHead() + 1}) EXPECT_FALSE(store->feedAcknowledge("sync", bad).ok());
    EXPECT_EQ(*store->feedPosition("sync"), 2);
    writeMany(1100);
    EXPECT_EQ(seenSince(2).size(), 1100u);
    reopen();
    EXPECT_EQ(*store->feedPosition("sync"), 2);

    // The search index in memory holds the feed at its position.
    ASSERT_TRUE(store->feedForget("sync").ok());
    EXPECT_EQ(*store->feedPosition("sync"), 0);
    ASSERT_TRUE(store->search("x", false, 1).ok());
    const int64_t searched = store->feedHead();
    writeMany(1100);
    EXPECT_EQ(seenSince(searched).size(), 1100u);

    // Held by no one: gone up to the head.
    store->resetSearch();
    writeMany(1100);
    EXPECT_FALSE(store->changesSince(searched, 10).ok());
    EXPECT_LT(std::stoi(rawQuery("SELECT count(*) FROM feed")), 1024);
    EXPECT_TRUE(store->changesSince(store->feedHead() - 1, 10).ok());
    const int64_t head = store->feedHead();
    ASSERT_TRUE(store->update(Collection::items, doc).ok());
    EXPECT_EQ(store->feedHead(), head + 1);  // seq only grows
}

// A restore copies another file's feed in: every reader finds a gap and
// reads everything again, and seq goes on growing.
TEST_F(FeedTest, ARestoreRestartsTheFeedPastEveryPosition) {
    const std::string folder = (dir / "backups").string();
    ASSERT_TRUE(store->insert(Collection::lists, {{"name", "L"}}).ok());
    auto saved = backup::takeSnapshot(path, folder, backup::Kind::beforeImport, backup::Minute{2026, 1, 2, 3, 4});
    ASSERT_TRUE(saved.ok()) << saved.message();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->insert(Collection::groups, {{"name", "G"}}).ok());
    const int64_t head = store->feedHead();
    ASSERT_TRUE(store->feedAcknowledge("sync", head).ok());

    auto restored = backup::restore(path, saved->path, folder, backup::Minute{2026, 1, 2, 3, 5},
                                    [](const std::string& why) { ADD_FAILURE() << why; });
    ASSERT_TRUE(restored.ok()) << restored.message();
    EXPECT_GT(store->feedHead(), head + 1);
    EXPECT_FALSE(store->changesSince(head, 10).ok());
    EXPECT_FALSE(store->changesSince(0, 10).ok());
    // The triggers are in place on the restored file.
    const int64_t now = store->feedHead();
    ASSERT_TRUE(store->insert(Collection::groups, {{"name", "G"}}).ok());
    EXPECT_EQ(store->feedHead(), now + 1);
}

// A file of an earlier version: the views' own change log goes, the feed
// takes its place.
TEST_F(FeedTest, OpenReplacesTheViewsLogOfEarlierVersions) {
    store.reset();
    rawExec(
        "DROP TABLE feed; CREATE TABLE views_log (seq INTEGER PRIMARY KEY, kind INTEGER, ref INTEGER);"
        "CREATE TRIGGER views_log_items_insert AFTER INSERT ON items"
        " BEGIN INSERT INTO views_log (kind, ref) VALUES (0, NEW.id); END;");
    reopen();
    EXPECT_EQ(rawQuery("SELECT count(*) FROM sqlite_master WHERE name LIKE 'views_log%'"), "0");
    ASSERT_TRUE(store->insert(Collection::items, item(1)).ok());
    EXPECT_EQ(seenSince(0), (std::vector<Seen>{{Collection::items, 1, false}}));
}

}  // namespace
}  // namespace qm
