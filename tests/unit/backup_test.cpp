// Snapshots, their names and retention, the snapshot care's occasions, the
// export and the restore, on real database files in temp folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "backup.h"
#include "backup_schedule.h"
#include "export.h"
#include "import.h"
#include "seed.h"
#include "store_fixture.h"

namespace qm::backup {
namespace {

namespace fs = std::filesystem;
using json::Literal;
using json::Object;

Minute at(int y, int mo, int d, int h = 8, int mi = 30) { return Minute{y, mo, d, h, mi}; }

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- names, due, retention ---------------------------------------------------

TEST(SnapshotNames, WrittenAndReadBack) {
    struct Case {
        SnapshotName name;
        const char* file;
    } cases[] = {
        {{at(2026, 12, 16, 8, 30), Kind::daily, 1}, "todo-20261216-0830.db"},
        {{at(2026, 12, 16, 8, 30), Kind::beforeImport, 1}, "todo-20261216-0830-before-import.db"},
        {{at(2026, 1, 2, 0, 5), Kind::beforeRestore, 1}, "todo-20260102-0005-before-restore.db"},
        {{at(2026, 1, 2, 23, 59), Kind::beforeImport, 3}, "todo-20260102-2359-before-import-3.db"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileName(c.name), c.file);
        auto back = parseName(c.file);
        ASSERT_TRUE(back) << c.file;
        EXPECT_EQ(*back, c.name) << c.file;
    }
    for (const char* other :
         {"todo.db", "todo-20261216-0830.db.tmp", "todo-20261216-0830.db-journal", "todo-20261216-830.db",
          "todo-20261316-0830.db", "todo-20261216-2460.db", "todo-20261216-0830-before-export.db",
          "todo-20261216-0830-1.db", "todo-20261216-0830-02.db", "notes.txt", "todo-20261216-0830.DB"}) {
        EXPECT_FALSE(parseName(other)) << other;
    }
}

TEST(SnapshotNames, DailyDueByTheNewestDailyOnly) {
    const SnapshotName daily{at(2026, 12, 15, 8, 30), Kind::daily, 1};
    const SnapshotName laterBefore{at(2026, 12, 16, 8, 0), Kind::beforeImport, 1};
    struct Case {
        const char* what;
        std::vector<SnapshotName> existing;
        Minute now;
        bool due;
    } cases[] = {
        {"none yet", {}, at(2026, 12, 16), true},
        {"only a before snapshot", {laterBefore}, at(2026, 12, 16), true},
        {"23 h 59 min old", {daily}, at(2026, 12, 16, 8, 29), false},
        {"exactly 24 h old", {daily}, at(2026, 12, 16, 8, 30), true},
        {"two days old", {daily}, at(2026, 12, 17, 9, 0), true},
        {"a newer before snapshot does not count", {daily, laterBefore}, at(2026, 12, 16, 8, 30), true},
        {"across a month end", {SnapshotName{at(2026, 1, 31, 23, 0), Kind::daily, 1}}, at(2026, 2, 1, 22, 59), false},
        {"in the future (clock set back)", {daily}, at(2026, 12, 15, 8, 0), true},
    };
    for (const Case& c : cases) EXPECT_EQ(dailyDue(c.existing, c.now), c.due) << c.what;
}

// Retention on fixed dates: the names in, the names kept out.
TEST(SnapshotNames, RetentionKeepsSevenDailiesFourWeekliesAndFiveBefores) {
    auto daily = [](int mo, int d, int h = 9) { return SnapshotName{at(2026, mo, d, h, 0), Kind::daily, 1}; };
    auto before = [](int mo, int d, Kind k, int seq = 1) { return SnapshotName{at(2026, mo, d, 10, 0), k, seq}; };
    std::vector<SnapshotName> everyDay;  // 1 Oct .. 30 Nov 2026, one a day (1 Oct is a Thursday)
    for (int d = 1; d <= 31; ++d) everyDay.push_back(daily(10, d));
    for (int d = 1; d <= 30; ++d) everyDay.push_back(daily(11, d));
    struct Case {
        const char* what;
        std::vector<SnapshotName> existing;
        std::set<std::string> kept;
    } cases[] = {
        {"fewer than seven dailies: all kept",
         {daily(11, 1), daily(11, 3), daily(11, 20)},
         {"todo-20261101-0900.db", "todo-20261103-0900.db", "todo-20261120-0900.db"}},
        {"two months of dailies: the last 7 days (Tue 24 Nov .. Mon 30 Nov), and the newest of each of the 4 "
         "weeks before the week of Tue 24 Nov (Sundays 22, 15, 8 and 1 Nov)",
         everyDay,
         {"todo-20261124-0900.db", "todo-20261125-0900.db", "todo-20261126-0900.db", "todo-20261127-0900.db",
          "todo-20261128-0900.db", "todo-20261129-0900.db", "todo-20261130-0900.db", "todo-20261122-0900.db",
          "todo-20261115-0900.db", "todo-20261108-0900.db", "todo-20261101-0900.db"}},
        {"gaps: older ones of the week of the oldest daily go, a week with none keeps none, and only four weeks "
         "back count (16..22 Nov, none in 9..15 Nov, 2..8 Nov, 26 Oct..1 Nov; not 20 Oct)",
         {daily(11, 30), daily(11, 29), daily(11, 28), daily(11, 27), daily(11, 26), daily(11, 25), daily(11, 24),
          daily(11, 23), daily(11, 17), daily(11, 16), daily(11, 2), daily(10, 28), daily(10, 20)},
         {"todo-20261130-0900.db", "todo-20261129-0900.db", "todo-20261128-0900.db", "todo-20261127-0900.db",
          "todo-20261126-0900.db", "todo-20261125-0900.db", "todo-20261124-0900.db", "todo-20261117-0900.db",
          "todo-20261102-0900.db", "todo-20261028-0900.db"}},
        {"two in one day: the later one of the week is kept",
         {daily(11, 30), daily(11, 29), daily(11, 28), daily(11, 27), daily(11, 26), daily(11, 25), daily(11, 24),
          daily(11, 20, 8), daily(11, 20, 18)},
         {"todo-20261130-0900.db", "todo-20261129-0900.db", "todo-20261128-0900.db", "todo-20261127-0900.db",
          "todo-20261126-0900.db", "todo-20261125-0900.db", "todo-20261124-0900.db", "todo-20261120-1800.db"}},
        {"befores of both kinds: the five newest, beside the dailies",
         {before(11, 1, Kind::beforeImport), before(11, 2, Kind::beforeRestore), before(11, 3, Kind::beforeImport),
          before(11, 3, Kind::beforeImport, 2), before(11, 4, Kind::beforeImport), before(11, 5, Kind::beforeRestore),
          before(11, 6, Kind::beforeImport), daily(10, 1)},
         {"todo-20261103-1000-before-import.db", "todo-20261103-1000-before-import-2.db",
          "todo-20261104-1000-before-import.db", "todo-20261105-1000-before-restore.db",
          "todo-20261106-1000-before-import.db", "todo-20261001-0900.db"}},
    };
    for (const Case& c : cases) {
        std::set<std::string> kept;
        for (const SnapshotName& n : c.existing) kept.insert(fileName(n));
        for (const SnapshotName& n : toPrune(c.existing)) kept.erase(fileName(n));
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

// --- files -------------------------------------------------------------------

std::string queryText(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW) {
                if (!out.empty()) out += "\n";
                const auto* t = sqlite3_column_text(s, 0);
                out += t ? reinterpret_cast<const char*>(t) : "";
            }
        } else {
            out = std::string("error: ") + sqlite3_errmsg(db);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// Overwrites the head of the items table's root page: the table reads as
// damaged ("database disk image is malformed") while the file still opens.
void damageItemsTable(const std::string& path) {
    const std::string root = queryText(path, "SELECT rootpage FROM sqlite_master WHERE name='items'");
    ASSERT_FALSE(root.empty());
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((std::stoll(root) - 1) * 4096);
    const std::string junk(64, '\xFF');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

class BackupTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        folder = (dir / "backups").string();
    }
    // Closes the store, so that the file is whole without its log.
    void closeStore() { store.reset(); }

    // `n` items of list `listId` in one transaction, each with a text of
    // `textSize` bytes.
    void addItems(int n, int64_t listId = 1, int textSize = 40) {
        rawExec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
                ") INSERT INTO items (listId, data) SELECT " + std::to_string(listId) + ", json_object('listId', " +
                std::to_string(listId) + ", 'text', printf('%." + std::to_string(textSize) + "c', 'x')) FROM c");
    }
    std::string snapshotPath(const SnapshotName& n) const { return (fs::path(folder) / fileName(n)).string(); }

    std::string folder;
};

TEST_F(BackupTest, SnapshotIsAPlainCheckedCopyAndDailiesSkipWhatIsNotDueOrUnchanged) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    const Minute first = at(2026, 12, 16, 8, 30);
    auto taken = takeSnapshot(path, folder, Kind::daily, first);
    ASSERT_TRUE(taken.ok()) << taken.message();
    ASSERT_EQ(taken->outcome, Taken::written);
    EXPECT_EQ(taken->path, snapshotPath({first, Kind::daily, 1}));
    // One file, in rollback-journal mode, with the data, and nothing beside it.
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"todo-20261216-0830.db"});
    EXPECT_EQ(queryText(taken->path, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(queryText(taken->path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryText(taken->path, "SELECT count(*) FROM items"), "3");

    struct Step {
        const char* what;
        Minute now;
        bool change;
        Taken::Outcome outcome;
    } steps[] = {
        {"an hour later", at(2026, 12, 16, 9, 30), true, Taken::notDue},
        {"a day later, changed in between", at(2026, 12, 17, 8, 30), false, Taken::written},
        {"two days later, nothing changed", at(2026, 12, 18, 9, 0), false, Taken::unchanged},
        {"three days later, a group renamed", at(2026, 12, 19, 9, 0), true, Taken::written},
    };
    for (const Step& s : steps) {
        if (s.change) {
            ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", s.what}}).ok());
        }
        auto t = takeSnapshot(path, folder, Kind::daily, s.now);
        ASSERT_TRUE(t.ok()) << s.what << ": " << t.message();
        EXPECT_EQ(t->outcome, s.outcome) << s.what;
    }
    EXPECT_EQ(filesIn(folder),
              (std::set<std::string>{"todo-20261216-0830.db", "todo-20261217-0830.db", "todo-20261219-0900.db"}));
    // "Before" snapshots are always written, a second one in a minute beside the first.
    for (int i = 0; i < 2; ++i) {
        auto b = takeSnapshot(path, folder, Kind::beforeImport, at(2026, 12, 19, 9, 0));
        ASSERT_TRUE(b.ok()) << b.message();
        EXPECT_EQ(b->outcome, Taken::written);
    }
    EXPECT_TRUE(filesIn(folder).count("todo-20261219-0900-before-import.db"));
    EXPECT_TRUE(filesIn(folder).count("todo-20261219-0900-before-import-2.db"));
}

TEST_F(BackupTest, EachNewSnapshotPrunesByTheRules) {
    for (int d = 1; d <= 10; ++d) {
        ASSERT_TRUE(store->insert(Collection::groups, Object{{"day", d}}).ok());
        auto t = takeSnapshot(path, folder, Kind::daily, at(2026, 11, 20 + d, 9, 0));
        ASSERT_TRUE(t.ok()) << t.message();
        ASSERT_EQ(t->outcome, Taken::written);
    }
    // 24..30 Nov are the newest seven; the week before 24 Nov (16..22 Nov)
    // keeps its newest, the 22nd; 21 and 23 Nov go.
    EXPECT_EQ(filesIn(folder),
              (std::set<std::string>{"todo-20261122-0900.db", "todo-20261124-0900.db", "todo-20261125-0900.db",
                                     "todo-20261126-0900.db", "todo-20261127-0900.db", "todo-20261128-0900.db",
                                     "todo-20261129-0900.db", "todo-20261130-0900.db"}));
}

// Four writers write all through the snapshot: the copy opens, passes the
// integrity check, and holds every write acknowledged before it began.
TEST_F(BackupTest, SnapshotUnderFourWritersHoldsEveryAcknowledgedWrite) {
    addItems(20000, 1, 1000);  // about 20 MB, so the copy takes several steps
    std::mutex mu;
    std::map<int64_t, std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::atomic<int> afterStart{0};
    std::atomic<bool> started{false};
    std::vector<std::thread> writers;
    writers.reserve(4);
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int seq = 0; !stop; ++seq) {
                const std::string text = "w" + std::to_string(w) + "-" + std::to_string(seq);
                auto id = store->insert(Collection::items, Object{{"listId", int64_t{2}}, {"text", text}});
                if (!id.ok()) continue;
                if (started) ++afterStart;
                std::lock_guard lock(mu);
                acknowledged[*id] = text;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::map<int64_t, std::string> before;
    {
        std::lock_guard lock(mu);
        before = acknowledged;
        started = true;
    }
    auto taken = takeSnapshot(path, folder, Kind::beforeImport, at(2026, 12, 16));
    const int writtenDuring = afterStart;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto& t : writers) t.join();
    ASSERT_TRUE(taken.ok()) << taken.message();
    ASSERT_GT(before.size(), 0u);
    EXPECT_GT(writtenDuring, 0) << "the writers were held up for the whole copy";

    EXPECT_EQ(queryText(taken->path, "PRAGMA integrity_check"), "ok");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(taken->path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, data FROM items WHERE listId=2", -1, &s, nullptr), SQLITE_OK);
    std::map<int64_t, std::string> copied;
    while (sqlite3_step(s) == SQLITE_ROW) {
        auto doc = json::parseAll(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        ASSERT_TRUE(doc.ok());
        copied[sqlite3_column_int64(s, 0)] = doc->as<Object>().at("text").as<std::string>();
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    size_t missing = 0;
    for (const auto& [id, text] : before) missing += copied.count(id) == 0 || copied[id] != text;
    EXPECT_EQ(missing, 0u) << "of " << before.size() << " acknowledged before the snapshot";
    EXPECT_EQ(queryText(taken->path, "SELECT count(*) FROM items WHERE listId=1"), "20000");
}

TEST_F(BackupTest, AStoppedOrFailedSnapshotLeavesNoFileUnderAName) {
    addItems(100);
    std::atomic<bool> cancel{true};
    auto stopped = takeSnapshot(path, folder, Kind::beforeImport, at(2026, 12, 16), &cancel);
    EXPECT_FALSE(stopped.ok());
    EXPECT_EQ(filesIn(folder), std::set<std::string>{});

    // The folder's place taken by a file: nothing can be written.
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    auto refused = takeSnapshot(path, folder, Kind::daily, at(2026, 12, 16));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find(folder), std::string::npos) << refused.message();
}

TEST_F(BackupTest, LeftoversAreRemovedUnlessAnotherProcessStillWritesThem) {
    fs::create_directories(folder);
    for (const char* name :
         {"todo-20261215-0830.db.tmp", "todo-20261215-0830.db.tmp-journal", "todo-20261214-0830-before-import.db.tmp",
          "todo-20261216-0830.db.tmp", "todo-20261213-0830.db", "notes.tmp", "mine.db.tmp"})
        std::ofstream(fs::path(folder) / name) << "x";
    // Being written: it holds its flock, as a snapshot in progress does.
    const int fd = ::open((fs::path(folder) / "todo-20261216-0830.db.tmp").c_str(), O_RDWR);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    removeLeftovers(folder);
    ::close(fd);
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"todo-20261216-0830.db.tmp", "todo-20261213-0830.db", "notes.tmp",
                                                      "mine.db.tmp"}));
}

// --- the care's occasions -----------------------------------------------------

struct Told {
    std::vector<std::string> messages;
    std::function<void(const std::string&)> fn() {
        return [this](const std::string& m) { messages.push_back(m); };
    }
};

TEST_F(BackupTest, OccasionsTakeDueSnapshotsAndTellAFailureOnceUntilOneSucceeds) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    Told told;
    SnapshotCare care(path, folder, told.fn(), "quillmark -restore");
    fs::create_directories(folder);
    std::ofstream(fs::path(folder) / "todo-20261215-0700.db.tmp") << "left by a crash";

    EXPECT_EQ(care.occasion(at(2026, 12, 16, 8, 30)), 24 * 60);
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"todo-20261216-0830.db"});
    // Not due an hour later: the next occasion is when it turns a day old.
    EXPECT_EQ(care.occasion(at(2026, 12, 16, 9, 30)), 23 * 60);
    EXPECT_TRUE(told.messages.empty());

    // The folder cannot be written: told once, however often it fails.
    fs::remove_all(folder);
    std::ofstream(folder) << "in the way";
    for (int d = 17; d <= 19; ++d) EXPECT_EQ(care.occasion(at(2026, 12, d, 8, 30)), 24 * 60);
    ASSERT_EQ(told.messages.size(), 1u);
    EXPECT_EQ(told.messages[0].rfind("自动快照失败: ", 0), 0u) << told.messages[0];
    // Once a snapshot succeeds, the next failure is told again.
    fs::remove(folder);
    care.occasion(at(2026, 12, 20, 8, 30));
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"todo-20261220-0830.db"});
    fs::remove_all(folder);
    std::ofstream(folder) << "in the way";
    care.occasion(at(2026, 12, 21, 8, 30));
    EXPECT_EQ(told.messages.size(), 2u);
}

TEST_F(BackupTest, ADamagedDatabaseIsToldOnceWithTheNewestGoodSnapshotAndIsNotCopied) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    addItems(200);
    for (auto [d, kind] : {std::pair{14, Kind::daily}, std::pair{15, Kind::beforeImport}}) {
        ASSERT_TRUE(takeSnapshot(path, folder, kind, at(2026, 12, d)).ok());
    }
    // The newest snapshot is damaged too: the one before it is named.
    const std::string newest = snapshotPath({at(2026, 12, 15), Kind::beforeImport, 1});
    damageItemsTable(newest);
    closeStore();
    damageItemsTable(path);

    Told told;
    SnapshotCare care(path, folder, told.fn(), "\"/opt/q/quillmark\" -restore");
    for (int d = 16; d <= 18; ++d) care.occasion(at(2026, 12, d));
    ASSERT_EQ(told.messages.size(), 1u);
    const std::string& m = told.messages[0];
    EXPECT_NE(m.find("数据库文件已损坏"), std::string::npos) << m;
    EXPECT_NE(m.find("最近的完好快照: todo-20261214-0830.db"), std::string::npos) << m;
    EXPECT_NE(m.find("\"/opt/q/quillmark\" -restore \"" + snapshotPath({at(2026, 12, 14), Kind::daily, 1}) + "\""),
              std::string::npos)
        << m;
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"todo-20261214-0830.db", "todo-20261215-0830-before-import.db"}));
}

// --- export and restore -----------------------------------------------------

std::string exportText(const std::string& dbPath) {
    auto e = exportData(dbPath);
    EXPECT_TRUE(e.ok()) << e.message();
    return e.ok() ? e->text : "";
}

// Everything but the "groups" member, which an import keeps rather than replaces.
std::string withoutGroups(const std::string& text) {
    const size_t start = text.find(",\"groups\":");
    const size_t end = text.find(",\"items\":");
    return start == std::string::npos || end == std::string::npos ? text : text.substr(0, start) + text.substr(end);
}

TEST_F(BackupTest, ExportIsTheImportsFormatAndRoundTripsByteForByte) {
    // Escapes, CJK, numbers of every form, a list id in the text unlike the row's.
    ASSERT_TRUE(
        store->insert(Collection::lists, Object{{"name", "列表 <a&b> \"q\" \\ \u2028"}, {"order", Literal{"1.50"}}})
            .ok());
    ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", "分组"}}).ok());
    ASSERT_TRUE(store->insert(Collection::fields, Object{{"listId", Literal{"1"}}, {"name", "名称"}}).ok());
    for (const char* number : {"12345678901234567890", "1e21", "-0", "0.1", "1765432100123", "3.0e-7"}) {
        ASSERT_TRUE(store
                        ->insert(Collection::items, Object{{"listId", Literal{"1"}},
                                                           {"data", Object{{"1", "待办\t\n\x01 事项"}}},
                                                           {"n", Literal{number}}})
                        .ok());
    }
    ASSERT_TRUE(store->insert(Collection::items, Object{{"n", "no list"}}).ok());
    const std::string first = exportText(path);
    ASSERT_EQ(first.rfind("{\"fields\":[{", 0), 0u) << first;
    EXPECT_EQ(first.back(), '\n');
    // Each member is the API's own answer for that collection.
    auto lists = store->queryAll(Collection::lists);
    auto items = store->queryAll(Collection::items);
    auto groups = store->queryAll(Collection::groups);
    EXPECT_NE(first.find(",\"lists\":" + lists->takeArrayText() + "}"), std::string::npos);
    EXPECT_NE(first.find(",\"items\":" + items->takeArrayText() + ","), std::string::npos);
    EXPECT_NE(first.find(",\"groups\":" + groups->takeArrayText() + ","), std::string::npos);

    const fs::path file = dir / "export.json";
    auto counts = exportToFile(path, file.string());
    ASSERT_TRUE(counts.ok()) << counts.message();
    EXPECT_EQ(counts->lists, 1);
    EXPECT_EQ(counts->fields, 1);
    EXPECT_EQ(counts->items, 7);
    EXPECT_EQ(counts->groups, 1);
    EXPECT_EQ(readAll(file), first);

    // Imported into an empty database and exported again: the same bytes.
    const fs::path other = dir / "other";
    fs::create_directories(other);
    {
        auto fresh = Store::openStore((other / "todo.db").string());
        ASSERT_TRUE(fresh.ok());
        auto imported = ImportFromJSON(**fresh, file.string());
        ASSERT_TRUE(imported.ok()) << imported.message();
    }
    const std::string second = exportText((other / "todo.db").string());
    EXPECT_EQ(withoutGroups(second), withoutGroups(first));
    EXPECT_NE(second, first) << "the import keeps the groups it found";
}

TEST_F(BackupTest, ExportFailuresLeaveTheTargetAsItWas) {
    const fs::path target = dir / "keep.json";
    std::ofstream(target) << "older export";
    auto missingDb = exportToFile((dir / "none" / "todo.db").string(), target.string());
    EXPECT_FALSE(missingDb.ok());
    auto badFolder = exportToFile(path, (dir / "no-such-folder" / "x.json").string());
    ASSERT_FALSE(badFolder.ok());
    EXPECT_NE(badFolder.message().find("no-such-folder"), std::string::npos) << badFolder.message();
    EXPECT_EQ(readAll(target), "older export");
    EXPECT_FALSE(fs::exists(dir / "none" / "todo.db")) << "an export creates no database";
}

TEST_F(BackupTest, RestorePutsAGoodCopyBackAndKeepsWhatItReplaced) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", "工作"}}).ok());
    auto good = takeSnapshot(path, folder, Kind::daily, at(2026, 12, 15));
    ASSERT_TRUE(good.ok());
    const std::string wanted = exportText(path);
    // The mistake: the list and its items deleted.
    ASSERT_TRUE(store->deleteByID(Collection::lists, 1).ok());
    ASSERT_TRUE(store->deleteByListId(Collection::items, 1).ok());
    const std::string mistaken = exportText(path);

    std::vector<std::string> told;
    auto restored =
        restore(path, good->path, folder, at(2026, 12, 16, 9, 0), [&](const std::string& m) { told.push_back(m); });
    ASSERT_TRUE(restored.ok()) << restored.message();
    EXPECT_EQ(restored->lists, 1);
    EXPECT_EQ(restored->fields, 5);
    EXPECT_EQ(restored->items, 3);
    EXPECT_EQ(restored->groups, 1);
    EXPECT_TRUE(told.empty());
    // The open store reads the restored data at once.
    EXPECT_EQ(exportText(path), wanted);
    EXPECT_EQ(*store->metaGet("seeded"), "1");
    auto lists = store->listAll(false);
    ASSERT_TRUE(lists.ok());
    EXPECT_EQ(lists->size(), 1u);
    const std::string kept = snapshotPath({at(2026, 12, 16, 9, 0), Kind::beforeRestore, 1});
    EXPECT_EQ(exportText(kept), mistaken);
}

TEST_F(BackupTest, RestoreRefusesWhatIsNotAGoodQuillmarkDatabaseAndChangesNothing) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    auto good = takeSnapshot(path, folder, Kind::daily, at(2026, 12, 15));
    ASSERT_TRUE(good.ok());
    const fs::path damaged = dir / "damaged.db";
    fs::copy_file(good->path, damaged);
    damageItemsTable(damaged.string());
    const fs::path foreign = dir / "foreign.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(foreign.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE lists (id INTEGER PRIMARY KEY, data TEXT);"
                     "CREATE TABLE fields (id INTEGER PRIMARY KEY, listId INTEGER, data TEXT);"
                     "CREATE TABLE items (id INTEGER PRIMARY KEY, data TEXT);"
                     "CREATE TABLE groups (id INTEGER PRIMARY KEY, data TEXT);"
                     "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const fs::path text = dir / "notes.txt";
    std::ofstream(text) << std::string(5000, 'n');
    const std::string before = exportText(path);
    struct Case {
        std::string file;
        const char* says;
    } cases[] = {
        {damaged.string(), "未通过完整性检查"},
        {foreign.string(), "表 items 中没有列 listId"},
        {text.string(), "file is not a database"},
        {(dir / "missing.db").string(), "missing.db"},
        {path, "就是当前的数据库文件"},
    };
    for (const Case& c : cases) {
        auto r = restore(path, c.file, folder, at(2026, 12, 16), [](const std::string&) {});
        ASSERT_FALSE(r.ok()) << c.file;
        EXPECT_NE(r.message().find(c.says), std::string::npos) << r.message();
    }
    EXPECT_EQ(exportText(path), before);
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"todo-20261215-0830.db"}) << "no before-restore for a refusal";
}

TEST_F(BackupTest, RestoreOverADamagedDatabaseWorksAndTellsThatItCouldNotCopyIt) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    addItems(100);
    auto good = takeSnapshot(path, folder, Kind::daily, at(2026, 12, 15));
    ASSERT_TRUE(good.ok());
    closeStore();
    damageItemsTable(path);
    EXPECT_NE(queryText(path, "PRAGMA quick_check"), "ok");

    std::vector<std::string> told;
    auto restored =
        restore(path, good->path, folder, at(2026, 12, 16), [&](const std::string& m) { told.push_back(m); });
    ASSERT_TRUE(restored.ok()) << restored.message();
    EXPECT_EQ(told.size(), 1u) << "the damaged file could not be copied first";
    EXPECT_EQ(queryText(path, "PRAGMA quick_check"), "ok");
    EXPECT_EQ(queryText(path, "SELECT count(*) FROM items"), "103");
    reopen();
    auto items = store->queryAll(Collection::items);
    ASSERT_TRUE(items.ok()) << items.message();
    EXPECT_EQ(items->size(), 103u);
}

}  // namespace
}  // namespace qm::backup
