// Snapshots, export and restore through the real binary: the daily snapshot
// at start, -export beside a running server and GET /api/export, the round
// trip through -import, -restore of a good and of a bad file, a damaged
// database told at start, and snapshots refused while the server serves on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qmtest {
namespace {

constexpr const char* kSample = "示例列表";

// The snapshot files (not the unfinished ones) in dir/backups, sorted.
std::vector<std::string> snapshots(const TempDir& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a backups folder that is missing, or is a plain file, gives an empty
    // loop instead of an exception. Polling relies on this, as it begins before the first snapshot
    // has been made.
    for (const auto& e : fs::directory_iterator(dir.file("backups"), ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("todo-") && name.ends_with(".db")) names.push_back(name);
    }
    // Date and time have a fixed width in the name, so for plain daily names alphabetical order is
    // also order of age.
    std::sort(names.begin(), names.end());
    return names;
}

// Polls `done` every 50 ms for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline: a condition that became true during the final sleep still
    // counts.
    return done();
}

// Gives the first column of the first row as text. A file that does not open, SQL that does not
// compile and a result without rows all give an empty string, so callers compare with an expected
// value or check for empty. Opening read-only keeps a check from creating a missing database or
// changing an existing one.
std::string query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    // Also reached when the open failed, since SQLite normally hands back a handle then too, and
    // it has to be released.
    sqlite3_close(db);
    return out;
}

// Overwrites the head of the items table's root page of a closed database.
void damageItemsTable(const std::string& path) {
    // The page number comes from the schema, so it must be read while the file is still intact.
    // The schema itself starts on page 1, which is not touched: the damaged file still opens and
    // its other tables can be read.
    const std::string root = query(path, "SELECT rootpage FROM sqlite_master WHERE name='items'");
    // The assertion leaves this helper alone; the calling test runs on, though it is marked as
    // failed.
    ASSERT_FALSE(root.empty());
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite counts pages from 1, and the offset takes pages of 4096 bytes: root page 5 would
    // start at 4 * 4096 = 16384. The 64 bytes of 0xFF cover the page's type byte, and 0xFF is no
    // valid type.
    f.seekp((std::stoll(root) - 1) * 4096);
    f.write(std::string(64, '\xFF').data(), 64);
}

// The local date as eight digits, for example 20261216, the form expected in snapshot names and in
// the file name offered by the export route.
std::string today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// Runs the binary in `dir` with `args` to its end: exit status, stdout, stderr.
struct Ended {
    int status;
    std::string out, err;
};
Ended runToEnd(const TempDir& dir, std::vector<std::string> args) {
    Server s(dir.path(), std::move(args));
    // Port 0 stands for a process that ended without listening. This is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(s.port(), 0) << "it served";
    Ended r;
    // The exit is awaited before the two streams are read, so the texts belong to a finished
    // process.
    r.status = s.wait();
    r.out = s.stdoutText();
    r.err = s.stderrText();
    return r;
}

// Everything but the "groups" member, which an import keeps rather than replaces.
std::string withoutGroups(const std::string& text) {
    // Relies on the member order fields, groups, items. In {"fields":[],"groups":[],"items":[]}
    // start is 12 and end is 24, which leaves {"fields":[],"items":[]}. If either marker is absent
    // the text comes back whole.
    const size_t start = text.find(",\"groups\":");
    const size_t end = text.find(",\"items\":");
    return start == std::string::npos || end == std::string::npos ? text : text.substr(0, start) + text.substr(end);
}

// Waits for the daily snapshot of a fresh start and stops the server.
std::string firstDailySnapshot(const TempDir& dir) {
    Server server(dir.path());
    EXPECT_GT(server.port(), 0) << server.stderrText();
    // The port is open before the snapshot is there, so its arrival is polled for. A failure here
    // does not stop the helper; it returns an empty name, which callers that need the file assert
    // on.
    EXPECT_TRUE(eventually([&] { return !snapshots(dir).empty(); })) << server.stderrText();
    EXPECT_EQ(server.stop(), 0);
    auto names = snapshots(dir);
    return names.empty() ? "" : names[0];
}

TEST(BackupTest, FirstStartKeepsTheSampleListInADailySnapshot) {
    TempDir dir;
    const std::string name = firstDailySnapshot(dir);
    ASSERT_FALSE(name.empty());
    // The length is 5 + 8 + 1 + 4 + 3 = 21, so a name with a suffix like -before-import would
    // fail. Characters 5 to 12 are the date.
    EXPECT_EQ(name.size(), std::string("todo-20261216-0830.db").size()) << name;
    EXPECT_EQ(name.substr(5, 8), today());
    const std::string path = dir.file("backups/" + name);
    EXPECT_EQ(query(path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query(path, "SELECT count(*) FROM items"), "3");
    EXPECT_NE(query(path, "SELECT data FROM lists").find(kSample), std::string::npos);
    // A second start the same day finds it not due.
    {
        Server again(dir.path());
        ASSERT_GT(again.port(), 0);
        // An absence cannot be polled for, so the server gets five seconds in which a second
        // snapshot or a message could appear.
        std::this_thread::sleep_for(5s);
        EXPECT_EQ(again.stop(), 0);
        EXPECT_EQ(again.stderrText(), "");
    }
    EXPECT_EQ(snapshots(dir), std::vector<std::string>{name});
}

// Documents that test the text form on its way out and back in.
void writeAwkwardData(int port) {
    for (const char* body : {R"({"name":"列表 <a&b> \"引号\" \\ \u2028 😀","order":1.50,"big":12345678901234567890})",
                             R"({"name":"二","archived":true,"createdAt":1765432100123})"}) {
        ASSERT_EQ(request(port, "POST", "/api/lists", body).status, 200);
    }
    ASSERT_EQ(request(port, "POST", "/api/groups", R"({"name":"工作","order":2})").status, 200);
    ASSERT_EQ(request(port, "POST", "/api/fields", R"({"listId":2,"name":"备注","type":"text"})").status, 200);
    // List 2 and field 6 are the ones added above, following the sample's one list and five
    // fields. The values mix line breaks, quotes, an escaped NUL and numbers with exponents, whose
    // spelling may change when they are parsed and printed.
    for (const char* body : {R"({"listId":2,"data":{"6":"第一行\n第二行,\"逗号\"","7":-0.000001},"n":1e21,"m":3.0e-7})",
                             R"({"listId":2,"data":{"6":"=SUM(A1)\t\u0000"},"createdAt":1765432100123})"}) {
        ASSERT_EQ(request(port, "POST", "/api/items", body).status, 200);
    }
}

TEST(BackupTest, ExportRoundTripsThroughImportByteForByte) {
    struct Case {
        const char* what;
        bool awkward;
    } cases[] = {{"the sample list", false}, {"escapes, CJK, big numbers", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Server server(dir.path());
        ASSERT_GT(server.port(), 0);
        if (c.awkward) writeAwkwardData(server.port());

        Reply route = request(server.port(), "GET", "/api/export");
        ASSERT_EQ(route.status, 200);
        EXPECT_EQ(route.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(route.header("Content-Disposition"), "attachment; filename=\"quillmark-" + today() + ".json\"");
        ASSERT_TRUE(route.body.starts_with("{\"fields\":[")) << route.body;
        // Compares just the first 20 characters, enough to show that the items member opens with
        // the same array as the items route.
        EXPECT_NE(route.body.find(",\"items\":" + request(server.port(), "GET", "/api/items/all").body.substr(0, 20)),
                  std::string::npos);

        // While that server runs, the command writes the same bytes.
        Ended exported = runToEnd(dir, {"-export", dir.file("out.json")});
        EXPECT_EQ(exported.status, 0) << exported.err;
        EXPECT_TRUE(exported.out.starts_with("导出完成: " + dir.file("out.json") + " 列表=")) << exported.out;
        EXPECT_EQ(exported.err, "");
        EXPECT_EQ(readFile(dir.file("out.json")), route.body);
        EXPECT_EQ(server.stop(), 0);

        // Imported into an empty database, exported again: the same bytes.
        TempDir other;
        {
            Server imported(other.path(), {"-import", dir.file("out.json")});
            ASSERT_GT(imported.port(), 0) << imported.stderrText();
            EXPECT_EQ(imported.stop(), 0);
        }
        // Uses the double dash and equals sign, so both spellings of the option are exercised in
        // this test.
        Ended again = runToEnd(other, {"--export=" + other.file("again.json")});
        EXPECT_EQ(again.status, 0) << again.err;
        // Groups are cut from both sides because the awkward case has one in the source database
        // that the import does not bring along.
        EXPECT_EQ(withoutGroups(readFile(other.file("again.json"))), withoutGroups(route.body));
    }
}

TEST(BackupTest, ExportFailuresEndWithStatusOne) {
    TempDir dir;
    Ended noDatabase = runToEnd(dir, {"-export", dir.file("x.json")});
    EXPECT_EQ(noDatabase.status, 1);
    EXPECT_EQ(noDatabase.err, "Quillmark: 导出失败: open " + dir.file("todo.db") + ": unable to open database file\n");
    // The failed export must not leave an empty database behind, which a plain SQLite open would
    // create.
    EXPECT_FALSE(fs::exists(dir.file("todo.db")));
    firstDailySnapshot(dir);
    Ended noFolder = runToEnd(dir, {"-export", dir.file("missing/x.json")});
    EXPECT_EQ(noFolder.status, 1);
    // The file name in the message goes on after "x.json.", so the comparison stops at that dot.
    EXPECT_TRUE(noFolder.err.starts_with("Quillmark: 导出失败: create " + dir.file("missing/x.json."))) << noFolder.err;
    EXPECT_EQ(noFolder.out, "");
    // An empty file name is no file: it fails rather than starting the server.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-export", ""}, std::vector<std::string>{"-export="},
          std::vector<std::string>{"--export="}}) {
        SCOPED_TRACE(args.front());
        Ended empty = runToEnd(dir, args);
        EXPECT_EQ(empty.status, 1);
        EXPECT_EQ(empty.err, "Quillmark: 导出失败: 没有给出文件名\n");
    }
}

// A stored row that is not a document (written by hand, or by an older
// restore) is left out of the reads of many and of the export, named beside
// them, and kept in the file; everything else is served as before.
TEST(BackupTest, AnUnreadableRowIsLeftOutAndNamedNotFatal) {
    TempDir dir;
    firstDailySnapshot(dir);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("todo.db").c_str(), &db), SQLITE_OK);
        // Written straight into the file while no server runs, since this text is not JSON. Id 77
        // lies clear of the sample's items 1 to 3.
        ASSERT_EQ(sqlite3_exec(db, "INSERT INTO items (id, listId, data) VALUES (77, 1, 'not json at all')", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    {
        Server server(dir.path());
        ASSERT_GT(server.port(), 0) << server.stderrText();
        for (const char* target : {"/api/items/all", "/api/items?listId=1", "/api/export"}) {
            SCOPED_TRACE(target);
            Reply r = request(server.port(), "GET", target);
            EXPECT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.header("X-Skipped-Rows"), "items id=77");
            EXPECT_NE(r.body.find("\"id\":3"), std::string::npos) << "the other items are there";
            EXPECT_EQ(r.body.find("not json"), std::string::npos);
        }
        // The replies name the row at once, but the message on stderr may come later, so it is
        // polled for.
        EXPECT_TRUE(eventually([&] { return server.stderrText().find("数据库文件已损坏") != std::string::npos; }))
            << server.stderrText();
        EXPECT_NE(server.stderrText().find("items id=77"), std::string::npos) << server.stderrText();
        EXPECT_EQ(server.stop(), 0);
    }
    Ended exported = runToEnd(dir, {"-export", dir.file("out.json")});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("items id=77"), std::string::npos) << exported.out;
    EXPECT_EQ(query(dir.file("todo.db"), "SELECT data FROM items WHERE id=77"), "not json at all");
}

TEST(BackupTest, ImportKeepsWhatItReplacesInABeforeImportSnapshot) {
    TempDir dir;
    firstDailySnapshot(dir);
    Server imported(dir.path(), {"-import", fixture("data.json")});
    ASSERT_GT(imported.port(), 0) << imported.stderrText();
    EXPECT_EQ(imported.stderrText(), "Quillmark: 导入完成: 列表=3 字段=3 事项=3\n");
    std::string before;
    for (const auto& n : snapshots(dir)) {
        // The folder holds the daily snapshot as well, and the suffix tells the two apart.
        if (n.ends_with("-before-import.db")) before = n;
    }
    ASSERT_FALSE(before.empty());
    EXPECT_NE(query(dir.file("backups/" + before), "SELECT data FROM lists").find(kSample), std::string::npos);
}

TEST(BackupTest, RestoreBringsADeletedListBackAndKeepsWhatItReplaced) {
    TempDir dir;
    const std::string daily = firstDailySnapshot(dir);
    ASSERT_FALSE(daily.empty());
    {
        // The mistake.
        Server server(dir.path());
        ASSERT_GT(server.port(), 0);
        ASSERT_EQ(request(server.port(), "DELETE", "/api/items/by-list?listId=1").status, 200);
        ASSERT_EQ(request(server.port(), "DELETE", "/api/lists/1").status, 200);
        EXPECT_EQ(server.stop(), 0);
    }
    Server restored(dir.path(), {"-restore", dir.file("backups/" + daily)});
    ASSERT_GT(restored.port(), 0) << restored.stderrText();
    EXPECT_EQ(restored.stderrText(), "Quillmark: 恢复完成: 列表=1 字段=5 事项=3 分组=0\n");
    EXPECT_NE(request(restored.port(), "GET", "/api/lists").body.find(kSample), std::string::npos);
    const std::string items = request(restored.port(), "GET", "/api/items?listId=1").body;
    size_t count = 0;
    for (size_t at = items.find("\"listId\":1"); at != std::string::npos; at = items.find("\"listId\":1", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << items;
    std::string before;
    for (const auto& n : snapshots(dir)) {
        if (n.ends_with("-before-restore.db")) before = n;
    }
    ASSERT_FALSE(before.empty());
    // Zero lists shows that this snapshot was taken after the deletion and before the restore
    // wrote its data; a copy of the restored state would hold one.
    EXPECT_EQ(query(dir.file("backups/" + before), "SELECT count(*) FROM lists"), "0");
    EXPECT_EQ(restored.stop(), 0);
    // Restored data count as seeded: no sample list is added at the next start.
    Server next(dir.path());
    ASSERT_GT(next.port(), 0);
    const std::string lists = request(next.port(), "GET", "/api/lists").body;
    // Equal first and last positions mean the sample name does not occur twice.
    EXPECT_EQ(lists.find(kSample), lists.rfind(kSample));
}

// A file with a trigger of its own: the data come in, the trigger does not
// (it would empty the lists at the next new item), and the message names it.
TEST(BackupTest, RestoreLeavesOutWhatIsNotDataAndSaysSo) {
    TempDir dir;
    const std::string daily = firstDailySnapshot(dir);
    ASSERT_FALSE(daily.empty());
    fs::copy_file(dir.file("backups/" + daily), dir.file("other.db"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("other.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER wipe AFTER INSERT ON items BEGIN DELETE FROM lists; END;", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Server restored(dir.path(), {"-restore", dir.file("other.db")});
    ASSERT_GT(restored.port(), 0) << restored.stderrText();
    EXPECT_EQ(restored.stderrText(),
              "Quillmark: 恢复完成: 列表=1 字段=5 事项=3 分组=0\n"
              "文件中的以下内容不属于 Quillmark 的数据，没有恢复: 触发器 wipe\n");
    // The new item is what would fire the trigger, had it been restored; the list must still be
    // there afterwards.
    ASSERT_EQ(request(restored.port(), "POST", "/api/items", R"({"listId":1})").status, 200);
    EXPECT_NE(request(restored.port(), "GET", "/api/lists").body.find(kSample), std::string::npos);
}

TEST(BackupTest, RestoreOfABadFileEndsWithoutServingAndChangesNothing) {
    TempDir dir;
    const std::string daily = firstDailySnapshot(dir);
    ASSERT_FALSE(daily.empty());
    fs::copy_file(dir.file("backups/" + daily), dir.file("damaged.db"));
    damageItemsTable(dir.file("damaged.db"));
    // One page length of plain text: a file that exists and can be read but lacks the SQLite
    // header.
    dir.write("notes.txt", std::string(4096, 'n'));
    Ended before = runToEnd(dir, {"-export", dir.file("before.json")});
    ASSERT_EQ(before.status, 0);
    for (const std::string& file : {dir.file("damaged.db"), dir.file("notes.txt"), dir.file("absent.db")}) {
        SCOPED_TRACE(file);
        Ended refused = runToEnd(dir, {"-restore=" + file});
        // A refused restore ends with status 0, unlike a failed export, which ends with 1; the
        // failure shows in the message alone.
        EXPECT_EQ(refused.status, 0);
        EXPECT_TRUE(refused.err.starts_with("Quillmark: 恢复失败: ")) << refused.err;
        // The search starts at 1 to skip the prefix at position 0, so a hit would be a second
        // message.
        EXPECT_EQ(refused.err.find("Quillmark: ", 1), std::string::npos) << "one message";
    }
    Ended after = runToEnd(dir, {"-export", dir.file("after.json")});
    EXPECT_EQ(readFile(dir.file("after.json")), readFile(dir.file("before.json")));
    // Three refusals leave no before-restore snapshot either.
    EXPECT_EQ(snapshots(dir), std::vector<std::string>{daily});
}

TEST(BackupTest, ADamagedDatabaseIsToldAtStartAndIsNotCopied) {
    TempDir dir;
    const std::string daily = firstDailySnapshot(dir);
    ASSERT_FALSE(daily.empty());
    // Two days old, so a daily snapshot would be due.
    const std::string old = "todo-20000101-0000.db";
    // The date in the name becomes 1 January 2000. Without the rename, today's snapshot would make
    // a new one not due, and the check below would pass for the wrong reason.
    fs::rename(dir.file("backups/" + daily), dir.file("backups/" + old));
    damageItemsTable(dir.file("todo.db"));

    Server server(dir.path());
    ASSERT_GT(server.port(), 0) << "the page still opens";
    EXPECT_EQ(request(server.port(), "GET", "/api/lists").status, 200);
    // Waits for the suggested command, not for the first words, so the text read next already
    // includes it.
    ASSERT_TRUE(eventually([&] { return server.stderrText().find("-restore") != std::string::npos; }))
        << server.stderrText();
    const std::string told = server.stderrText();
    EXPECT_TRUE(told.starts_with("Quillmark: 数据库文件已损坏: " + dir.file("todo.db"))) << told;
    EXPECT_NE(told.find("最近的完好快照: " + old), std::string::npos) << told;
    EXPECT_NE(told.find("\"" + dir.file("quillmark") + "\" -restore \"" + dir.file("backups/" + old) + "\""),
              std::string::npos)
        << told;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(snapshots(dir), std::vector<std::string>{old}) << "no snapshot of the damaged file";
    EXPECT_EQ(server.stop(), 0);

    // The command it names puts the data back.
    Server restored(dir.path(), {"-restore", dir.file("backups/" + old)});
    ASSERT_GT(restored.port(), 0) << restored.stderrText();
    Reply items = request(restored.port(), "GET", "/api/items/all");
    EXPECT_EQ(items.status, 200) << items.body;
    EXPECT_NE(restored.stderrText().find("恢复完成: 列表=1 字段=5 事项=3"), std::string::npos) << restored.stderrText();
}

TEST(BackupTest, ARefusedSnapshotIsToldOnceAndTheServerServesOn) {
    struct Case {
        const char* what;
        std::function<bool(const TempDir&)> block;  // false: not possible here
    } cases[] = {
        {"a file where the folder goes",
         [](const TempDir& d) {
             d.write("backups", "in the way");
             return true;
         }},
        {"a folder that cannot be written",
         [](const TempDir& d) {
             // Permission bits do not stop root, so the case cannot be set up and the loop skips
             // it.
             if (geteuid() == 0) return false;  // root writes anyway
             fs::create_directory(d.file("backups"));
             fs::permissions(d.file("backups"), fs::perms::owner_read | fs::perms::owner_exec);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.block(dir)) continue;
        Server server(dir.path());
        ASSERT_GT(server.port(), 0) << server.stderrText();
        ASSERT_TRUE(eventually([&] { return !server.stderrText().empty(); }));
        EXPECT_TRUE(server.stderrText().starts_with("Quillmark: 自动快照失败: ")) << server.stderrText();
        EXPECT_EQ(request(server.port(), "POST", "/api/items", R"({"listId":1})").status, 200);
        EXPECT_NE(request(server.port(), "GET", "/api/lists").body.find(kSample), std::string::npos);
        EXPECT_EQ(server.stop(), 0);
        const std::string told = server.stderrText();
        // Counted after the stop, so a repeat on the later write or at shutdown would show as a
        // second line.
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    }
}

}  // namespace
}  // namespace qmtest
