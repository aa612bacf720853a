// Snapshots, their names and retention, the snapshot care's occasions, the
// export and the restore, on real database files in temp folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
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

// Exercises backups from the bare naming rules up to a full restore. The first tests feed fixed
// dates from `at` to functions that only compute on snapshot names. The BackupTest ones then run
// snapshots, pruning, the care, exports and restores on a real database file, often while the
// store still has it open. Results are judged from outside: a separate read-only SQLite connection
// queries the files, folder listings show what was left or removed, and export texts compare the
// content before and after. A test that damages the live file closes the store first, so that the
// bytes on disk are the whole database.
Minute at(int y, int mo, int d, int h = 8, int mi = 30) { return Minute{y, mo, d, h, mi}; }

// Binary mode keeps the bytes as they are, which the comparison of exports needs. A file that
// cannot be opened reads as empty.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- names, due, retention ---------------------------------------------------

TEST(SnapshotNames, WrittenAndReadBack) {
    // The sequence number shows in the name only from 2 on, so a first snapshot of its kind in a
    // minute has no suffix and the third ends in "-3".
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
    // Near misses that must not count as snapshots: files SQLite or an unfinished copy leave
    // beside one, a three-digit time, month 13, hour 24 and an unknown kind. "-1" and "-02" are
    // refused too, which leaves one spelling for each sequence number.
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
    // A daily becomes due at exactly 24 hours: after one of 08:30, 08:29 the next day is too early
    // and 08:30 is not. A newest daily that lies in the future does not hold the next one back.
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
    // In the case with gaps, the seven newest dailies are 24 to 30 Nov, and the 23rd goes because
    // it shares the Monday-to-Sunday week of the 24th. Of the four weeks before, the first keeps
    // the 17th over the 16th, the next has none, and the others keep 2 Nov and 28 Oct. 20 Oct lies
    // one week too far back.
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
        // toPrune returns what should go, so the kept names are what remains after erasing those.
        // The date passed as now is later than every date above, so no name counts as being from
        // the future here.
        for (const SnapshotName& n : toPrune(c.existing, at(2026, 12, 1))) kept.erase(fileName(n));
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

// Names later than now (a clock that ran ahead, or was set back since; files
// from another computer) are kept and are not counted as newer than now; what
// the caller names as kept is kept whatever the rules say.
TEST(SnapshotNames, RetentionKeepsNamesFromTheFutureOutOfTheCountAndKeepsWhatItIsTold) {
    auto daily = [](int y, int mo, int d) { return SnapshotName{at(y, mo, d, 9, 0), Kind::daily, 1}; };
    auto before = [](int y, int mo, int d, Kind k) { return SnapshotName{at(y, mo, d, 9, 0), k, 1}; };
    std::vector<SnapshotName> realDailies;  // Mon 23 .. Mon 30 Nov 2026
    for (int d = 23; d <= 30; ++d) realDailies.push_back(daily(2026, 11, d));
    // The same minute as the newest real daily: a name equal to now still counts as present, and
    // only a later one as future.
    const Minute now = at(2026, 11, 30, 9, 0);
    struct Case {
        const char* what;
        std::vector<SnapshotName> existing;
        std::vector<SnapshotName> keep;
        std::vector<SnapshotName> pruned;
    };
    // Eight real dailies beside seven of 2099. Counted together, the future ones would fill all
    // seven places; counted alone, the real ones keep 24 to 30 Nov and lose the 23rd, which is in
    // the same week as the 24th.
    std::vector<SnapshotName> withFutureDailies = realDailies;
    for (int d = 1; d <= 7; ++d) withFutureDailies.push_back(daily(2099, 1, d));
    std::vector<SnapshotName> futureBefores;
    for (int d = 1; d <= 5; ++d) futureBefores.push_back(before(2027, 1, d, Kind::beforeImport));
    std::vector<SnapshotName> withJustRestored = futureBefores;
    const SnapshotName justRestored = before(2026, 11, 30, Kind::beforeRestore);
    withJustRestored.push_back(justRestored);
    // One minute past now, which tests the boundary from the other side.
    std::vector<SnapshotName> withMinuteAhead = realDailies;
    withMinuteAhead.push_back(SnapshotName{at(2026, 11, 30, 9, 1), Kind::daily, 1});
    // One more than the five that are kept, so the oldest, of 20 Nov, is the one at stake in both
    // cases that use this list.
    std::vector<SnapshotName> sixBefores;
    for (int d = 20; d <= 25; ++d) sixBefores.push_back(before(2026, 11, d, Kind::beforeImport));
    const std::vector<Case> cases = {
        {"seven dailies of 2099 beside eight real ones: the 2099 ones stay, the real ones are counted alone",
         withFutureDailies,
         {},
         {daily(2026, 11, 23)}},
        {"five befores of 2027 and the one just written: none goes", withJustRestored, {}, {}},
        {"the sixth before is kept when named", sixBefores, {sixBefores[0]}, {}},
        {"the sixth before goes otherwise", sixBefores, {}, {sixBefores[0]}},
        {"a minute ahead is the future too: counted, it would push out the 24th",
         withMinuteAhead,
         {},
         {daily(2026, 11, 23)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toPrune(c.existing, now, c.keep), c.pruned) << c.what;
    }
    // A daily from the future does not make one due every day, nor keep one
    // from being due.
    EXPECT_FALSE(dailyDue({daily(2026, 11, 30), daily(2099, 1, 1)}, at(2026, 12, 1, 8, 0)));
    // The daily of 29 Nov is exactly 24 hours old here, so one is due although a name of 2099
    // exists.
    EXPECT_TRUE(dailyDue({daily(2026, 11, 29), daily(2099, 1, 1)}, at(2026, 11, 30, 9, 0)));
    EXPECT_EQ(newestDaily({daily(2026, 11, 29), daily(2099, 1, 1)}, now), daily(2026, 11, 29));
}

// --- files -------------------------------------------------------------------

std::string queryText(const std::string& path, const std::string& sql) {
    // Returns the first column of every row, joined by line feeds, with NULL as empty text. A file
    // that does not open gives "", and a statement that does not compile gives a text starting
    // with "error: ", so neither passes for an expected value such as "ok".
    sqlite3* db = nullptr;
    std::string out;
    // Read-only, so that looking at a snapshot cannot create a missing file or change an existing
    // one.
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
    // Outside the if, because SQLite normally hands out a handle that needs closing even when the
    // open fails.
    sqlite3_close(db);
    return out;
}

// Lists entries of any kind, temporary files, folders and links included, by name alone. A folder
// that does not exist gives an empty set, since the error goes into `ec` instead of being thrown.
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
    // SQLite counts pages from 1, so page n begins at (n - 1) * 4096: root page 5 lies at byte
    // 16384. This holds only for files with a page size of 4096.
    f.seekp((std::stoll(root) - 1) * 4096);
    // The junk covers the start of the page, where SQLite keeps the page's type; 0xFF is not a
    // valid one. Page 1 with the file header stays as it was, which is why the file still opens.
    const std::string junk(64, '\xFF');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

class BackupTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Only names the folder and does not create it: tests that plant files there create it
        // first, and the others leave that to the code under test.
        folder = (dir / "backups").string();
    }
    // Closes the store, so that the file is whole without its log.
    void closeStore() { store.reset(); }

    // `n` items of list `listId` in one transaction, each with a text of
    // `textSize` bytes.
    void addItems(int n, int64_t listId = 1, int textSize = 40) {
        // The recursive query counts from 1 to n, and printf with "%.40c" repeats the x forty
        // times. Being one INSERT, all rows come in together or not at all. n must be at least 1,
        // since the query yields its first row before it tests the limit.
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
    // "delete" is SQLite's rollback-journal mode. A copy still in write-ahead mode would want
    // files of its own beside it when opened.
    EXPECT_EQ(queryText(taken->path, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(queryText(taken->path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryText(taken->path, "SELECT count(*) FROM items"), "3");

    // `change` is applied before the step's snapshot is asked for. The first step's change comes
    // when nothing is due, and so is what the second step finds new. On the 18th the data equals
    // the snapshot of the 17th, so nothing is written, and the 19th is then measured against the
    // 17th as well.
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
        // Nothing has changed since the daily of the same minute, yet both are written: neither
        // the due rule nor the comparison with the last snapshot applies to this kind.
        auto b = takeSnapshot(path, folder, Kind::beforeImport, at(2026, 12, 19, 9, 0));
        ASSERT_TRUE(b.ok()) << b.message();
        EXPECT_EQ(b->outcome, Taken::written);
    }
    EXPECT_TRUE(filesIn(folder).count("todo-20261219-0900-before-import.db"));
    EXPECT_TRUE(filesIn(folder).count("todo-20261219-0900-before-import-2.db"));
}

TEST_F(BackupTest, EachNewSnapshotPrunesByTheRules) {
    // Each round changes the data first, as an unchanged daily would be skipped, and covers one
    // day from 21 to 30 Nov. Pruning runs with each snapshot: on the 28th the newest seven begin
    // at the 22nd, so the 21st goes as the older one of its week, and on the 30th the 23rd goes as
    // part of the week of the 24th.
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

// What the folder holds besides: names from the future, a folder and a link
// named like snapshots, a damaged newest daily. Each time the snapshot just
// written stays, and so does everything the rules keep.
TEST_F(BackupTest, PruningKeepsTheNewSnapshotTheFutureAndWhatIsNotAFile) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    const Minute now = at(2026, 11, 30, 9, 0);
    // Takes a real snapshot into a side folder and renames it, so that a planted file passes the
    // integrity check whatever date its name claims. The before-import kind is used because it is
    // written even when nothing has changed.
    auto plant = [&](const std::string& name) {
        fs::create_directories(folder);
        auto t = takeSnapshot(path, (dir / "src").string(), Kind::beforeImport, now);
        ASSERT_TRUE(t.ok()) << t.message();
        fs::rename(t->path, fs::path(folder) / name);
    };
    // `present` is what the folder holds before the call, `after` the complete listing expected
    // afterwards, and `future` the names the result must report as later than now, in order.
    struct Case {
        const char* what;
        std::vector<std::string> present;  // planted first (".dir": a folder of that name, ".link": a link)
        Kind kind;
        std::set<std::string> after;  // the folder afterwards, the new snapshot included
        std::vector<std::string> future;
    };
    const std::string restored = "todo-20261130-0900-before-restore.db";
    const std::vector<Case> cases = {
        {"five befores of 2027, then a restore",
         {"todo-20270101-0900-before-import.db", "todo-20270102-0900-before-import.db",
          "todo-20270103-0900-before-import.db", "todo-20270104-0900-before-import.db",
          "todo-20270105-0900-before-import.db"},
         Kind::beforeRestore,
         {"todo-20270101-0900-before-import.db", "todo-20270102-0900-before-import.db",
          "todo-20270103-0900-before-import.db", "todo-20270104-0900-before-import.db",
          "todo-20270105-0900-before-import.db", restored},
         {"todo-20270101-0900-before-import.db", "todo-20270102-0900-before-import.db",
          "todo-20270103-0900-before-import.db", "todo-20270104-0900-before-import.db",
          "todo-20270105-0900-before-import.db"}},
        {"seven dailies of 2099 beside a week of real ones: a new daily is due and written, and no real one goes",
         {"todo-20990101-0900.db", "todo-20990102-0900.db", "todo-20990103-0900.db", "todo-20990104-0900.db",
          "todo-20990105-0900.db", "todo-20990106-0900.db", "todo-20990107-0900.db", "todo-20261123-0900.db",
          "todo-20261124-0900.db", "todo-20261125-0900.db", "todo-20261126-0900.db", "todo-20261127-0900.db",
          "todo-20261128-0900.db", "todo-20261129-0800.db"},
         Kind::daily,
         {"todo-20990101-0900.db", "todo-20990102-0900.db", "todo-20990103-0900.db", "todo-20990104-0900.db",
          "todo-20990105-0900.db", "todo-20990106-0900.db", "todo-20990107-0900.db", "todo-20261124-0900.db",
          "todo-20261125-0900.db", "todo-20261126-0900.db", "todo-20261127-0900.db", "todo-20261128-0900.db",
          "todo-20261129-0800.db", "todo-20261130-0900.db"},
         {"todo-20990101-0900.db", "todo-20990102-0900.db", "todo-20990103-0900.db", "todo-20990104-0900.db",
          "todo-20990105-0900.db", "todo-20990106-0900.db", "todo-20990107-0900.db"}},
        {"a folder and a link named like old snapshots are no snapshots: left alone, and no error",
         {"todo-20200101-0900-before-import.db.dir", "todo-20200102-0900-before-import.db.link",
          "todo-20261120-0900-before-import.db", "todo-20261121-0900-before-import.db",
          "todo-20261122-0900-before-import.db", "todo-20261123-0900-before-import.db",
          "todo-20261124-0900-before-import.db"},
         Kind::beforeRestore,
         {"todo-20200101-0900-before-import.db", "todo-20200102-0900-before-import.db",
          "todo-20261121-0900-before-import.db", "todo-20261122-0900-before-import.db",
          "todo-20261123-0900-before-import.db", "todo-20261124-0900-before-import.db", restored},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins with an empty folder, so its expected listing does not depend on the
        // case before.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string& name : c.present) {
            if (name.ends_with(".dir")) {
                // Cuts off the four characters of ".dir", which leaves a folder under a valid
                // snapshot name.
                const fs::path d = fs::path(folder) / name.substr(0, name.size() - 4);
                fs::create_directories(d);
                // A file inside makes the folder one that a plain remove could not delete, so an
                // attempt to prune it would fail or lose this file.
                std::ofstream(d / "inside.txt") << "not a snapshot";
            } else if (name.ends_with(".link")) {
                // The link points at the live database, so code that followed it would be reading
                // or touching the real data.
                fs::create_symlink(path, fs::path(folder) / name.substr(0, name.size() - 5));
            } else {
                plant(name);
            }
        }
        ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", c.what}}).ok());  // not unchanged
        auto taken = takeSnapshot(path, folder, c.kind, now);
        ASSERT_TRUE(taken.ok()) << taken.message();
        EXPECT_EQ(taken->outcome, Taken::written);
        EXPECT_EQ(taken->future, c.future);
        // The full listing catches both a file removed too many and one left over. In the case
        // with the folder and the link, five planted befores and the new one make six, so the one
        // of 20 Nov goes; the two entries of 2020 are not counted, though their names are the
        // oldest.
        EXPECT_EQ(filesIn(folder), c.after);
    }
    EXPECT_TRUE(fs::exists(path)) << "the link's target stays";
}

// prune itself: the newest snapshot that passes the check stays even when the
// rules would drop it, here behind seven newer dailies that are not databases.
TEST_F(BackupTest, PruningNeverDropsTheNewestGoodSnapshot) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    // Its week lies more than four weeks before the one of 24 Nov, so neither the daily nor the
    // weekly rule would keep it once the seven later names exist.
    auto good = takeSnapshot(path, folder, Kind::daily, at(2026, 10, 1, 9, 0));
    ASSERT_TRUE(good.ok()) << good.message();
    // Seven files with valid daily names but no database inside: they fill the seven daily places
    // by name, yet none can serve as a good snapshot.
    for (int d = 24; d <= 30; ++d) std::ofstream(fs::path(folder) / fileName({at(2026, 11, d, 9, 0)})) << "junk";
    ASSERT_TRUE(prune(folder, at(2026, 11, 30, 10, 0)).ok());
    EXPECT_TRUE(fs::exists(good->path));
    // The seven junk files and the good one; pruning did not remove the junk either.
    EXPECT_EQ(filesIn(folder).size(), 8u);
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
                // A write that fails was never acknowledged, so the snapshot owes nothing for it
                // and the writer goes on with the next.
                if (!id.ok()) continue;
                if (started) ++afterStart;
                std::lock_guard lock(mu);
                // Recorded only after insert has returned, so whatever is in the map was already
                // committed at that moment.
                acknowledged[*id] = text;
            }
        });
    }
    // Gives the writers time to get some writes acknowledged; an empty `before` would leave
    // nothing to compare, and is refused further down.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::map<int64_t, std::string> before;
    {
        // The copy and the flag are made under the writers' lock, so `before` holds exactly what
        // was recorded up to this point, all of it committed before the snapshot begins.
        std::lock_guard lock(mu);
        before = acknowledged;
        started = true;
    }
    auto taken = takeSnapshot(path, folder, Kind::beforeImport, at(2026, 12, 16));
    // Read as soon as the snapshot returns, so it counts writes acknowledged since the flag was
    // set and not the ones made afterwards.
    const int writtenDuring = afterStart;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    // The joins come before the first ASSERT on the result: leaving the test with a running
    // std::thread object would end the whole process.
    for (auto& t : writers) t.join();
    ASSERT_TRUE(taken.ok()) << taken.message();
    ASSERT_GT(before.size(), 0u);
    EXPECT_GT(writtenDuring, 0) << "the writers were held up for the whole copy";

    EXPECT_EQ(queryText(taken->path, "PRAGMA integrity_check"), "ok");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(taken->path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, data FROM items WHERE listId=2", -1, &s, nullptr), SQLITE_OK);
    // Keyed by row id like `acknowledged`, so each write is checked by its id and its text
    // together.
    std::map<int64_t, std::string> copied;
    while (sqlite3_step(s) == SQLITE_ROW) {
        auto doc = json::parseAll(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        ASSERT_TRUE(doc.ok());
        copied[sqlite3_column_int64(s, 0)] = doc->as<Object>().at("text").as<std::string>();
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    size_t missing = 0;
    // Only writes from before the snapshot are required; later ones may be in the copy or not. The
    // count is tested first, so copied[id] is read only for ids that exist and adds none.
    for (const auto& [id, text] : before) missing += copied.count(id) == 0 || copied[id] != text;
    EXPECT_EQ(missing, 0u) << "of " << before.size() << " acknowledged before the snapshot";
    EXPECT_EQ(queryText(taken->path, "SELECT count(*) FROM items WHERE listId=1"), "20000");
}

TEST_F(BackupTest, AStoppedOrFailedSnapshotLeavesNoFileUnderAName) {
    addItems(100);
    // Already set when the snapshot begins, so the outcome does not depend on how fast the copy
    // runs.
    std::atomic<bool> cancel{true};
    auto stopped = takeSnapshot(path, folder, Kind::beforeImport, at(2026, 12, 16), &cancel);
    EXPECT_FALSE(stopped.ok());
    // The listing includes temporary files, so this also shows that the stopped copy left no
    // partial file.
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
    // Only a full snapshot name followed by ".tmp", or the journal of such a file, marks a
    // leftover. "notes.tmp" and "mine.db.tmp" end alike but are not ours to delete.
    for (const char* name :
         {"todo-20261215-0830.db.tmp", "todo-20261215-0830.db.tmp-journal", "todo-20261214-0830-before-import.db.tmp",
          "todo-20261216-0830.db.tmp", "todo-20261213-0830.db", "notes.tmp", "mine.db.tmp"})
        std::ofstream(fs::path(folder) / name) << "x";
    // Being written: it holds its flock, as a snapshot in progress does.
    const int fd = ::open((fs::path(folder) / "todo-20261216-0830.db.tmp").c_str(), O_RDWR);
    // A flock belongs to the open file and not to the process, so one taken here also blocks an
    // attempt made through another open within the same process. It must be held until
    // removeLeftovers has returned.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    removeLeftovers(folder);
    ::close(fd);
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"todo-20261216-0830.db.tmp", "todo-20261213-0830.db", "notes.tmp",
                                                      "mine.db.tmp"}));
}

// --- the care's occasions -----------------------------------------------------

struct Told {
    std::vector<std::string> messages;
    // The returned function keeps a pointer to this object, so a Told must outlive the care it is
    // given to; the tests declare it first for that reason.
    std::function<void(const std::string&)> fn() {
        return [this](const std::string& m) { messages.push_back(m); };
    }
};

TEST_F(BackupTest, OccasionsTakeDueSnapshotsAndTellAFailureOnceUntilOneSucceeds) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    Told told;
    SnapshotCare care(path, folder, told.fn(), "quillmark -restore");
    fs::create_directories(folder);
    // An unfinished copy with nobody holding its lock. The listing after the first occasion shows
    // that it was swept away.
    std::ofstream(fs::path(folder) / "todo-20261215-0700.db.tmp") << "left by a crash";

    // The return value is the number of minutes until the next occasion: a full day after a
    // snapshot was written.
    EXPECT_EQ(care.occasion(at(2026, 12, 16, 8, 30)), 24 * 60);
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"todo-20261216-0830.db"});
    // Not due an hour later: the next occasion is when it turns a day old.
    EXPECT_EQ(care.occasion(at(2026, 12, 16, 9, 30)), 23 * 60);
    EXPECT_TRUE(told.messages.empty());

    // The folder cannot be written: told once, however often it fails.
    fs::remove_all(folder);
    std::ofstream(folder) << "in the way";
    // A failure is followed by the same wait of a day, with no quicker retry.
    for (int d = 17; d <= 19; ++d) EXPECT_EQ(care.occasion(at(2026, 12, d, 8, 30)), 24 * 60);
    ASSERT_EQ(told.messages.size(), 1u);
    // rfind with position 0 checks that the message starts with this text; the cause follows it.
    EXPECT_EQ(told.messages[0].rfind("自动快照失败: ", 0), 0u) << told.messages[0];
    // Once a snapshot succeeds, the next failure is told again.
    fs::remove(folder);
    // This success is what makes the next failure news again; without it the one on the 21st would
    // stay silent like those of the 18th and 19th.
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
    // A daily of the 14th and a before-import of the 15th, so the newest good snapshot may be of
    // either kind and the message must choose by condition and date.
    for (auto [d, kind] : {std::pair{14, Kind::daily}, std::pair{15, Kind::beforeImport}}) {
        ASSERT_TRUE(takeSnapshot(path, folder, kind, at(2026, 12, d)).ok());
    }
    // The newest snapshot is damaged too: the one before it is named.
    const std::string newest = snapshotPath({at(2026, 12, 15), Kind::beforeImport, 1});
    // The store works on another file, so this one can be damaged while the store is open.
    damageItemsTable(newest);
    // Closing comes before the damage, or the log could still hold pages newer than those
    // overwritten in the file.
    closeStore();
    damageItemsTable(path);

    Told told;
    SnapshotCare care(path, folder, told.fn(), "\"/opt/q/quillmark\" -restore");
    // Three days in a row with the same damage, of which only the first may be told.
    for (int d = 16; d <= 18; ++d) care.occasion(at(2026, 12, d));
    ASSERT_EQ(told.messages.size(), 1u);
    const std::string& m = told.messages[0];
    EXPECT_NE(m.find("数据库文件已损坏"), std::string::npos) << m;
    EXPECT_NE(m.find("最近的完好快照: todo-20261214-0830.db"), std::string::npos) << m;
    // The restore command is the given prefix followed by the snapshot's full path in quotes, so
    // that it can be pasted as it stands even if the path has spaces.
    EXPECT_NE(m.find("\"/opt/q/quillmark\" -restore \"" + snapshotPath({at(2026, 12, 14), Kind::daily, 1}) + "\""),
              std::string::npos)
        << m;
    // No snapshot of the 16th to the 18th was made, and the damaged one of the 15th was not
    // removed.
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"todo-20261214-0830.db", "todo-20261215-0830-before-import.db"}));
}

// The wall clock set back three days while the care waits a day for its next
// occasion: the care notices at its next look, rather than days later, and
// takes the snapshot the earlier date is due (the newer ones are from the
// future now, kept and told of once).
TEST_F(BackupTest, ACareWhoseClockIsSetBackNoticesAtOnce) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    // Milliseconds since the epoch, read on the care's thread while the test changes it, hence
    // atomic.
    std::atomic<int64_t> wall{0};
    {
        std::tm tm{};
        // struct tm counts years from 1900 and months from 0, so 11 is December. The -1 for
        // daylight saving lets mktime work it out, and 08:30 stays 08:30 local time in any time
        // zone.
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 16;
        tm.tm_hour = 8;
        tm.tm_min = 30;
        tm.tm_isdst = -1;
        wall = static_cast<int64_t>(std::mktime(&tm)) * 1000;
    }
    Told told;
    std::mutex toldMu;
    SnapshotCare care(
        path, folder,
        [&](const std::string& m) {
            // The care calls this on a thread of its own while the test may be reading the
            // messages.
            std::lock_guard lock(toldMu);
            told.messages.push_back(m);
        },
        "quillmark -restore");
    // Set before start, so the care's thread never sees the real clock. With a look every 20 ms
    // the test need not wait long for the change to be noticed.
    care.useClock([&] { return wall.load(); }, std::chrono::milliseconds(20));
    care.start(std::chrono::milliseconds(0));
    auto waitFor = [&](const std::string& name) {
        // Polls for about 5 s at most, so a snapshot that never comes fails the test instead of
        // hanging it.
        for (int i = 0; i < 500 && !filesIn(folder).count(name); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return filesIn(folder).count(name) == 1;
    };
    ASSERT_TRUE(waitFor("todo-20261216-0830.db"));
    // Without a change the second snapshot could be skipped because its data equals the first
    // one's.
    ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", "changed"}}).ok());
    // Three days are 259,200,000 ms, which takes the clock from 16 to 13 December at the same time
    // of day.
    wall -= int64_t{3} * 24 * 3600 * 1000;
    EXPECT_TRUE(waitFor("todo-20261213-0830.db")) << "a clock set back is noticed at the next look";
    // Ends the care's work before the folder and the messages are judged, so neither can change in
    // between.
    care.stop();
    EXPECT_TRUE(filesIn(folder).count("todo-20261216-0830.db")) << "the newer one stays";
    std::lock_guard lock(toldMu);
    ASSERT_EQ(told.messages.size(), 1u);
    EXPECT_NE(told.messages[0].find("todo-20261216-0830.db"), std::string::npos) << told.messages[0];
}

// A row that cannot be read is told once as damage, counted and named; the
// snapshot is still taken, and holds the row as it is.
TEST_F(BackupTest, UnreadableRowsAreToldOnceAndKeptInSnapshots) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    // Written past the store, which would not accept such rows. The first is not JSON, while the
    // second is valid JSON but not an object, and both have to count as unreadable.
    rawExec("INSERT INTO items (id, listId, data) VALUES (40, 1, 'not json at all'), (41, 1, '[1]')");
    Told told;
    SnapshotCare care(path, folder, told.fn(), "quillmark -restore");
    // The database keeps the same two rows on all three days, so one message must do for all of
    // them.
    for (int d = 16; d <= 18; ++d) care.occasion(at(2026, 12, d));
    ASSERT_EQ(told.messages.size(), 1u);
    EXPECT_NE(told.messages[0].find("数据库文件已损坏"), std::string::npos) << told.messages[0];
    EXPECT_NE(told.messages[0].find(" 2 行数据无法读取"), std::string::npos) << told.messages[0];
    EXPECT_NE(told.messages[0].find("items id=40 items id=41"), std::string::npos) << told.messages[0];
    EXPECT_EQ(queryText((fs::path(folder) / "todo-20261216-0830.db").string(), "SELECT data FROM items WHERE id=40"),
              "not json at all");
}

// --- export and restore -----------------------------------------------------

std::string exportText(const std::string& dbPath) {
    // A failed export is recorded as a test failure here and returned as empty text, so callers
    // can compare without checking again.
    auto e = exportData(dbPath);
    EXPECT_TRUE(e.ok()) << e.message();
    return e.ok() ? e->text : "";
}

// Everything but the "groups" member, which an import keeps rather than replaces.
std::string withoutGroups(const std::string& text) {
    // Relies on the order of members in an export: fields, groups, items, lists. The cut starts at
    // the comma before "groups" and ends at the comma before "items", so what remains is valid
    // JSON. If either marker is missing the text comes back unchanged.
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
    // Numbers that would change if they were read into a double and printed again: the first has
    // more digits than a double holds, and "1e21", "-0" and "3.0e-7" could come back in another
    // form. Literal carries them as the text they were written in.
    for (const char* number : {"12345678901234567890", "1e21", "-0", "0.1", "1765432100123", "3.0e-7"}) {
        ASSERT_TRUE(store
                        ->insert(Collection::items, Object{{"listId", Literal{"1"}},
                                                           {"data", Object{{"1", "待办\t\n\x01 事项"}}},
                                                           {"n", Literal{number}}})
                        .ok());
    }
    // The seventh item, and the only one without a list id, so the export also has to cope with a
    // row that belongs to no list.
    ASSERT_TRUE(store->insert(Collection::items, Object{{"n", "no list"}}).ok());
    const std::string first = exportText(path);
    ASSERT_EQ(first.rfind("{\"fields\":[{", 0), 0u) << first;
    EXPECT_EQ(first.back(), '\n');
    // Each member is the API's own answer for that collection.
    auto lists = store->queryAll(Collection::lists);
    auto items = store->queryAll(Collection::items);
    auto groups = store->queryAll(Collection::groups);
    // The closing brace shows that lists is the last member, while the commas in the next two
    // checks show that something follows items and groups.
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
    // The file and the text in memory must be the same bytes, including the line feed at the end.
    EXPECT_EQ(readAll(file), first);

    // Imported into an empty database and exported again: the same bytes.
    const fs::path other = dir / "other";
    fs::create_directories(other);
    {
        // Opened in a block of its own, so this store is closed again before its file is exported
        // below.
        auto fresh = Store::openStore((other / "todo.db").string());
        ASSERT_TRUE(fresh.ok());
        auto imported = ImportFromJSON(**fresh, file.string());
        ASSERT_TRUE(imported.ok()) << imported.message();
    }
    const std::string second = exportText((other / "todo.db").string());
    // Compared without groups: the import leaves the target's own groups alone, and the new
    // database has none of the source's.
    EXPECT_EQ(withoutGroups(second), withoutGroups(first));
    EXPECT_NE(second, first) << "the import keeps the groups it found";
}

TEST_F(BackupTest, ExportFailuresLeaveTheTargetAsItWas) {
    const fs::path target = dir / "keep.json";
    std::ofstream(target) << "older export";
    // The source is missing and the target exists, so this shows that the old export is not
    // emptied before the data has been read.
    auto missingDb = exportToFile((dir / "none" / "todo.db").string(), target.string());
    EXPECT_FALSE(missingDb.ok());
    auto badFolder = exportToFile(path, (dir / "no-such-folder" / "x.json").string());
    ASSERT_FALSE(badFolder.ok());
    EXPECT_NE(badFolder.message().find("no-such-folder"), std::string::npos) << badFolder.message();
    EXPECT_EQ(readAll(target), "older export");
    EXPECT_FALSE(fs::exists(dir / "none" / "todo.db")) << "an export creates no database";
}

// One unreadable row does not take the export down: it is left out and
// named, and stays in the database.
TEST_F(BackupTest, ExportLeavesOutRowsItCannotReadAndNamesThem) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    rawExec("INSERT INTO items (id, listId, data) VALUES (40, 1, 'not json at all')");
    // '7' is valid JSON but not an object, so it counts as unreadable just like the text that is
    // no JSON at all.
    rawExec("INSERT INTO lists (id, data) VALUES (9, '7')");
    auto e = exportData(path);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(e->counts.items, 3);
    EXPECT_EQ(e->counts.lists, 1);
    // Listed in the order of the export's members, so items come before lists.
    EXPECT_EQ(e->counts.skipped, (std::vector<std::string>{"items id=40", "lists id=9"}));
    EXPECT_EQ(e->text.find("not json"), std::string::npos);
    // A row left out must take its separator with it: two commas in a row, or a comma after the
    // opening bracket, would make the export invalid JSON.
    EXPECT_EQ(e->text.find(",,"), std::string::npos);
    EXPECT_EQ(e->text.find("[,"), std::string::npos);
    // The store's own queries follow the same rule as the export: they succeed, leave the row out
    // and name it.
    auto items = store->queryAll(Collection::items);
    ASSERT_TRUE(items.ok()) << items.message();
    EXPECT_EQ(items->size(), 3u);
    EXPECT_EQ(items->skipped(), std::vector<std::string>{"items id=40"});
    auto listItems = store->queryByListId(Collection::items, 1);
    ASSERT_TRUE(listItems.ok()) << listItems.message();
    EXPECT_EQ(listItems->size(), 3u);
    auto lists = store->listAll(false);
    ASSERT_TRUE(lists.ok()) << lists.message();
    EXPECT_EQ(lists->size(), 1u);
    // Read past the store, which shows that neither the export nor the queries removed the row.
    EXPECT_EQ(rawQuery("SELECT data FROM items WHERE id=40"), "not json at all");
}

// An existing "<file>.tmp", or a link of that name, is neither written nor
// followed: the export goes through a new file of its own.
TEST_F(BackupTest, ExportWritesThroughAFreshTemporaryFile) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    const fs::path target = dir / "out.json";
    const fs::path elsewhere = dir / "elsewhere.txt";
    std::ofstream(elsewhere) << "not to be touched";
    // A link at the obvious temporary name. Opening that name for writing would follow it and
    // overwrite the file it points to.
    fs::create_symlink(elsewhere, dir / "out.json.tmp");
    const fs::path plain = dir / "plain.json";
    std::ofstream(dir / "plain.json.tmp") << "someone's file";
    for (const fs::path& file : {target, plain}) {
        auto r = exportToFile(path, file.string());
        ASSERT_TRUE(r.ok()) << r.message();
        // The export must succeed as usual, not merely avoid the occupied name.
        EXPECT_EQ(readAll(file), exportText(path));
    }
    EXPECT_EQ(readAll(elsewhere), "not to be touched");
    EXPECT_TRUE(fs::is_symlink(dir / "out.json.tmp"));
    EXPECT_EQ(readAll(dir / "plain.json.tmp"), "someone's file");
    EXPECT_EQ(filesIn(dir).size(), 8u) << "no temporary file left (todo.db, -wal, -shm, elsewhere, 2 exports, 2 tmp)";
}

TEST_F(BackupTest, RestorePutsAGoodCopyBackAndKeepsWhatItReplaced) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", "工作"}}).ok());
    auto good = takeSnapshot(path, folder, Kind::daily, at(2026, 12, 15));
    ASSERT_TRUE(good.ok());
    // Nothing is written between the snapshot and this export, so the text is also the content of
    // the snapshot.
    const std::string wanted = exportText(path);
    // The mistake: the list and its items deleted.
    ASSERT_TRUE(store->deleteByID(Collection::lists, 1).ok());
    ASSERT_TRUE(store->deleteByListId(Collection::items, 1).ok());
    // What the database holds just before the restore, and therefore what the before-restore
    // snapshot must contain.
    const std::string mistaken = exportText(path);

    std::vector<std::string> told;
    // The store stays open throughout, so the restore has to go into the live database in a way
    // that its connections notice.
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
    // The seed mark came through, so a later start finds the database already seeded.
    EXPECT_EQ(*store->metaGet("seeded"), "1");
    auto lists = store->listAll(false);
    ASSERT_TRUE(lists.ok());
    EXPECT_EQ(lists->size(), 1u);
    // The name follows from the time given to restore and the kind; with no other snapshot in that
    // minute, the sequence number is 1.
    const std::string kept = snapshotPath({at(2026, 12, 16, 9, 0), Kind::beforeRestore, 1});
    EXPECT_EQ(exportText(kept), mistaken);
}

TEST_F(BackupTest, RestoreRefusesWhatIsNotAGoodQuillmarkDatabaseAndChangesNothing) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    auto good = takeSnapshot(path, folder, Kind::daily, at(2026, 12, 15));
    ASSERT_TRUE(good.ok());
    const fs::path damaged = dir / "damaged.db";
    // A copy is damaged, not the snapshot itself, so the good one remains in the folder for the
    // listing at the end.
    fs::copy_file(good->path, damaged);
    damageItemsTable(damaged.string());
    const fs::path foreign = dir / "foreign.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(foreign.c_str(), &db);
        // All the expected tables are there, but `items` lacks its listId column, so checking the
        // table names alone would let this file through.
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
    // `says` is a piece of the message each refusal must contain, so a file refused for the wrong
    // reason also fails. The last case names the live database itself as the source.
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
    // The refusals come before the live database is copied aside; otherwise a before-restore
    // snapshot would be here as well.
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"todo-20261215-0830.db"}) << "no before-restore for a refusal";
}

TEST_F(BackupTest, RestoreOverADamagedDatabaseWorksAndTellsThatItCouldNotCopyIt) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    addItems(100);
    auto good = takeSnapshot(path, folder, Kind::daily, at(2026, 12, 15));
    ASSERT_TRUE(good.ok());
    closeStore();
    damageItemsTable(path);
    // Makes sure the damage really took, since restoring over a healthy file would prove nothing
    // here.
    EXPECT_NE(queryText(path, "PRAGMA quick_check"), "ok");

    std::vector<std::string> told;
    auto restored =
        restore(path, good->path, folder, at(2026, 12, 16), [&](const std::string& m) { told.push_back(m); });
    ASSERT_TRUE(restored.ok()) << restored.message();
    // The missing safety copy is told once and does not stop the restore: a database too damaged
    // to copy is the one that needs it.
    EXPECT_EQ(told.size(), 1u) << "the damaged file could not be copied first";
    EXPECT_EQ(queryText(path, "PRAGMA quick_check"), "ok");
    // The 100 added items and the 3 seeded ones.
    EXPECT_EQ(queryText(path, "SELECT count(*) FROM items"), "103");
    // The store was closed before the damage, so a new one has to show that the restored file
    // opens and reads normally.
    reopen();
    auto items = store->queryAll(Collection::items);
    ASSERT_TRUE(items.ok()) << items.message();
    EXPECT_EQ(items->size(), 103u);
}

// --- restore of crafted files -----------------------------------------------

// A database file made from `schema` and `rows`, in UTF-16 when asked.
void makeDatabase(const std::string& file, const std::string& schema, const std::string& rows, bool utf16 = false) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    // The encoding comes first because SQLite takes it only while the database has no content yet.
    // One exec runs the schema and the rows together.
    const std::string all = std::string(utf16 ? "PRAGMA encoding='UTF-16le';" : "") + schema + rows;
    EXPECT_EQ(sqlite3_exec(db, all.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << all;
    sqlite3_free(err);
    sqlite3_close(db);
}

// Gives one line with type and name per schema object, sorted so that two databases can be
// compared. It does not look at the SQL, so an object with the right name and another body would
// pass here.
std::string objectsOf(const std::string& file) {
    return queryText(file, "SELECT type || ' ' || name FROM sqlite_master ORDER BY type, name");
}

// One list, one field, two items, one group and three meta rows. Of the meta rows "internal" is
// neither the seed mark nor a setting named by the caller, so it has to stay behind.
constexpr const char* kRows =
    "INSERT INTO lists (id, data) VALUES (1, '{\"name\":\"工作\"}');"
    "INSERT INTO fields (id, listId, data) VALUES (1, 1, '{\"listId\":1,\"name\":\"名称\",\"type\":\"text\"}');"
    "INSERT INTO items (id, listId, data) VALUES (1, 1, '{\"data\":{\"1\":\"写报告\"},\"listId\":1}'),"
    " (2, 1, '{\"data\":{\"1\":\"交报告\"},\"listId\":1}');"
    "INSERT INTO groups (id, data) VALUES (1, '{\"name\":\"分组\"}');"
    "INSERT INTO meta (key, value) VALUES ('seeded', '1'), ('reminders', 'off'), ('internal', 'x');";

// Files that hold more than the data, or data the store cannot read: only the
// rows of the four tables (and the user's settings) come in, into the schema
// the store makes; what else there was is named; a row that cannot be read
// refuses the file and names the row.
TEST_F(BackupTest, RestoreBringsInOnlyTheRowsOfOurTablesIntoOurSchema) {
    const std::string ours = storeSchema();
    const std::string wipe = "CREATE TRIGGER wipe AFTER INSERT ON items BEGIN DELETE FROM lists; END;";
    // When `refused` is set, the counts and `ignored` are not looked at, so those cases leave them
    // at zero and empty.
    struct Case {
        const char* what;
        std::string schema;
        std::string extra;
        bool utf16;
        const char* refused;  // what the refusal says; nullptr: restored
        std::vector<std::string> ignored;
        int64_t items, groups;
    };
    const std::vector<Case> cases = {
        {"a trigger that empties the lists at the next new item", ours, wipe, false, nullptr, {"触发器 wipe"}, 2, 1},
        {"a trigger under the name of one of ours that deletes items",
         ours,
         "CREATE TRIGGER views_log_items_update AFTER UPDATE ON items BEGIN DELETE FROM items; END;",
         false,
         nullptr,
         {},
         2,
         1},
        {"a view, a table and an index of its own",
         ours,
         "CREATE TABLE notes (t TEXT); CREATE VIEW v AS SELECT * FROM notes; CREATE INDEX notes_t ON notes(t);",
         false,
         nullptr,
         {"表 notes", "视图 v", "索引 notes_t"},
         2,
         1},
        {"items that are a view of another table (no later start could index it)",
         "CREATE TABLE lists (id INTEGER PRIMARY KEY, data TEXT); CREATE TABLE fields (id INTEGER PRIMARY KEY, "
         "listId INTEGER, data TEXT); CREATE TABLE real_items (id INTEGER PRIMARY KEY, listId INTEGER, data TEXT);"
         "CREATE VIEW items AS SELECT * FROM real_items; CREATE TABLE groups (id INTEGER PRIMARY KEY, data TEXT);"
         "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);",
         "",
         false,
         nullptr,
         {"表 real_items", "视图 items"},
         2,
         1},
        {"a meta table without a primary key",
         "CREATE TABLE lists (id INTEGER PRIMARY KEY, data TEXT); CREATE TABLE fields (id INTEGER PRIMARY KEY, "
         "listId INTEGER, data TEXT); CREATE TABLE items (id INTEGER PRIMARY KEY, listId INTEGER, data TEXT);"
         "CREATE TABLE groups (id INTEGER PRIMARY KEY, data TEXT); CREATE TABLE meta (key TEXT, value TEXT);",
         "",
         false,
         nullptr,
         {},
         2,
         1},
        {"a file in UTF-16", ours, "", true, nullptr, {}, 2, 1},
        {"empty and null documents, which the store reads",
         ours,
         "INSERT INTO groups (id, data) VALUES (2, ''), (3, 'null');",
         false,
         nullptr,
         {},
         2,
         3},
        {"an item that is not JSON",
         ours,
         "INSERT INTO items (id, listId, data) VALUES (3, 1, 'not json at all');",
         false,
         "表 items 中 id=3 的行无法读取",
         {},
         0,
         0},
        {"a list that is an array",
         ours,
         "INSERT INTO lists (id, data) VALUES (2, '[1,2]');",
         false,
         "表 lists 中 id=2 的行无法读取",
         {},
         0,
         0},
        {"a group that is a string",
         ours,
         "INSERT INTO groups (id, data) VALUES (7, '\"g\"');",
         false,
         "表 groups 中 id=7 的行无法读取",
         {},
         0,
         0},
    };
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    // Taken before the first restore, so every case is measured against the schema the store made
    // itself.
    const std::string ownObjects = objectsOf(path);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = (dir / ("case" + std::to_string(++n) + ".db")).string();
        std::string rows = kRows;
        // In this case `items` is a view, which takes no plain INSERT, so the rows go into the
        // table behind it. 17 is the length of "INSERT INTO items".
        if (c.schema.find("real_items") != std::string::npos) {
            const size_t at = rows.find("INSERT INTO items");
            rows.replace(at, 17, "INSERT INTO real_items");
        }
        makeDatabase(file, c.schema, rows + c.extra, c.utf16);
        const std::string before = exportText(path);
        // The minute n gives each case its own before-restore name. The last argument lists the
        // meta keys that count as the user's settings.
        auto r = restore(path, file, folder, at(2026, 12, 16, 9, n), [](const std::string&) {}, {"reminders"});
        if (c.refused) {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.message().find(c.refused), std::string::npos) << r.message();
            EXPECT_EQ(exportText(path), before);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_EQ(r->lists, 1);
        EXPECT_EQ(r->fields, 1);
        EXPECT_EQ(r->items, c.items);
        EXPECT_EQ(r->groups, c.groups);
        EXPECT_EQ(r->ignored, c.ignored);
        // The store's schema, nothing of the file's.
        EXPECT_EQ(objectsOf(path), ownObjects);
        // "reminders" comes in because the caller named it and "seeded" is there as well, while
        // "internal" from the file is gone.
        EXPECT_EQ(queryText(path, "SELECT key || '=' || value FROM meta ORDER BY key"), "reminders=off\nseeded=1");
        // Later writes run as they should, and later starts work.
        reopen();
        // If the file's trigger on new items had come along, this insert would empty the lists,
        // and the count of one below would fail.
        ASSERT_TRUE(store->insert(Collection::items, Object{{"listId", 1}, {"data", Object{{"1", "新事项"}}}}).ok());
        // The same for the trigger under one of our own names: its name would pass the comparison
        // of objects, but this update would run its body and delete every item.
        ASSERT_TRUE(store->update(Collection::items, Object{{"id", 1}, {"listId", 1}}).ok());
        auto lists = store->listAll(false);
        ASSERT_TRUE(lists.ok());
        EXPECT_EQ(lists->size(), 1u);
        auto items = store->queryAll(Collection::items);
        ASSERT_TRUE(items.ok());
        // The restored items and the one just inserted. A case leaves its data for the next, but
        // each restore replaces it, so the counts do not add up.
        EXPECT_EQ(items->size(), static_cast<size_t>(c.items + 1));
        EXPECT_TRUE(items->skipped().empty());
        // Finds the second restored item, which shows that rows brought in by a restore can be
        // searched and not just listed. The first was overwritten by the update above.
        auto found = store->search("交报告", false, 10);
        ASSERT_TRUE(found.ok()) << found.message();
        EXPECT_EQ(found->size(), 1u);
    }
}

TEST_F(BackupTest, RestoreKeepsTheFilesNextIds) {
    // sqlite_sequence holds the highest id SQLite has given out for an AUTOINCREMENT table. The
    // rows end at id 2, so without the value 50 the next item would get 3.
    makeDatabase((dir / "ids.db").string(), storeSchema(),
                 std::string(kRows) + "UPDATE sqlite_sequence SET seq=50 WHERE name='items';");
    auto r = restore(path, (dir / "ids.db").string(), folder, at(2026, 12, 16), [](const std::string&) {});
    ASSERT_TRUE(r.ok()) << r.message();
    reopen();
    auto id = store->insert(Collection::items, Object{{"listId", 1}});
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, 51) << "an id the file had given out does not come back";
}

// Every step of a restore made to fail in turn, the page copy's between its
// steps included: the live database is each time as it was, and no file of
// the restore is left behind; the run past the last step restores.
TEST_F(BackupTest, ARestoreThatFailsAtAnyStepChangesNothing) {
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    // About 6 MB of text, so that the copy also has a point between two steps at which it can be
    // made to fail.
    addItems(6000, 1, 1000);  // over 4 MB: the page copy takes more than one step
    auto source = takeSnapshot(path, folder, Kind::daily, at(2026, 12, 15));
    ASSERT_TRUE(source.ok()) << source.message();
    // Makes the live database differ plainly from the snapshot: no items here, 6003 there. A
    // restore that got through in part would show at once.
    ASSERT_TRUE(store->deleteByListId(Collection::items, 1).ok());
    ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", "之后"}}).ok());
    const std::string before = exportText(path);
    const std::string objects = objectsOf(path);

    std::vector<std::string> steps;
    bool restored = false;
    // Round k fails at the k-th step, counted from 0, until a round has fewer steps than that and
    // succeeds. The limit of 100 ends the loop if no round ever does.
    for (int failAt = 0; failAt < 100 && !restored; ++failAt) {
        int call = 0;
        steps.clear();
        auto r = restore(
            path, source->path, folder, at(2026, 12, 16, 9, 0), [](const std::string&) {}, {},
            [&](std::string_view step) -> Status {
                steps.emplace_back(step);
                // The counter goes up with each call, whatever step it is for, so "copy" can be
                // hit at its first call as well as at a later one.
                if (call++ == failAt) return Error{"injected at " + std::string(step)};
                return {};
            });
        if (r.ok()) {
            restored = true;
            break;
        }
        SCOPED_TRACE(steps.back());
        // The last step seen must be the one that failed, so no further step was started after the
        // error, and its text arrives unchanged.
        EXPECT_EQ(r.message(), "injected at " + steps.back());
        EXPECT_EQ(exportText(path), before);
        EXPECT_EQ(objectsOf(path), objects);
        EXPECT_EQ(queryText(path, "PRAGMA quick_check"), "ok");
        // Working files of a restore carry ".restore." in their name and lie beside the database,
        // so none may be left in this folder.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".restore."), std::string::npos) << e.path();
        // Asks the store that was open all along, so it too must see the old state and still be
        // usable after each failure.
        auto items = store->queryAll(Collection::items);
        ASSERT_TRUE(items.ok());
        EXPECT_EQ(items->size(), 0u);
    }
    ASSERT_TRUE(restored);
    // Before the copy, and between its steps with part of it written.
    EXPECT_GE(std::count(steps.begin(), steps.end(), "copy"), 2) << "faults between the page copy's steps";
    // `steps` is emptied every round, so it now holds the full sequence of the successful run. A
    // step missing here is one whose failure was never tried.
    for (const char* step : {"check", "snapshot", "schema", "lists", "fields", "items", "groups", "sequence", "meta"})
        EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
    auto items = store->queryAll(Collection::items);
    ASSERT_TRUE(items.ok());
    // The 6000 added items and the 3 seeded ones, all back through the store that stayed open.
    EXPECT_EQ(items->size(), 6003u);
}

}  // namespace
}  // namespace qm::backup
