// The server killed with SIGKILL while it copies its daily snapshot, a
// writer writing all the while: after each kill todo.db passes SQLite's
// integrity check, every file under a snapshot's name is complete (it passes
// the check and holds every item), and the next start sweeps the unfinished
// copies away.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "load.h"

namespace fs = std::filesystem;

namespace qmtest {
namespace {

std::string firstRow(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    if (out.empty()) out = sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
}

struct Folder {
    std::vector<std::string> finished, unfinished;
};

Folder backups(const TempDir& dir) {
    Folder f;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.file("backups"), ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("todo-")) continue;
        (name.ends_with(".db") ? f.finished : f.unfinished).push_back(name);
    }
    return f;
}

TEST(SnapshotKillTest, KillsDuringSnapshotsLeaveTheDatabaseAndEveryNamedSnapshotWhole) {
    TempDir dir;
    // About 40 MB, so that the copy takes long enough to be hit.
    constexpr int kItems = 30000;
    {
        std::string file = R"({"lists":[{"id":1,"name":"big"}],"fields":[],"items":[)";
        const std::string text(1200, 'k');
        for (int i = 1; i <= kItems; ++i) {
            if (i > 1) file += ',';
            file += R"({"id":)" + std::to_string(i) + R"(,"listId":1,"text":")" + text + "\"}";
        }
        dir.write("big.json", file + "]}");
        Server importer(dir.path(), {"-import", dir.file("big.json")});
        ASSERT_GT(importer.port(), 0) << importer.stderrText();
        importer.stop();
    }

    const int rounds = length(4, 20);
    std::mt19937 rng(std::random_device{}());
    int hit = 0;
    for (int round = 0; round < rounds; ++round) {
        // No snapshot of today yet, so that the start copies one.
        for (const auto& name : backups(dir).finished) fs::remove(dir.file("backups/" + name));
        Server server(dir.path());
        ASSERT_GT(server.port(), 0) << server.stderrText();
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            Client client(server.port());
            while (!stop) client.call("POST", "/api/items", R"({"listId":2,"text":"during"})");
        });
        // Bounded: the copy starts a few seconds after start.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        bool copying = false;
        while (Clock::now() < deadline && !(copying = !backups(dir).unfinished.empty())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
        hit += copying && backups(dir).finished.empty();
        server.kill();
        stop = true;
        writer.join();

        EXPECT_EQ(firstRow(dir.file("todo.db"), "PRAGMA integrity_check"), "ok") << "round " << round;
        for (const auto& name : backups(dir).finished) {
            const std::string path = dir.file("backups/" + name);
            EXPECT_EQ(firstRow(path, "PRAGMA integrity_check"), "ok") << name;
            EXPECT_EQ(firstRow(path, "SELECT count(*) FROM items WHERE listId=1"), std::to_string(kItems)) << name;
        }
    }
    // The next start removes what the kills left unfinished.
    Server last(dir.path());
    ASSERT_GT(last.port(), 0) << last.stderrText();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && (backups(dir).finished.empty() || !backups(dir).unfinished.empty())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(backups(dir).unfinished, std::vector<std::string>{});
    EXPECT_EQ(backups(dir).finished.size(), 1u);
    EXPECT_EQ(last.stop(), 0);
    EXPECT_EQ(last.stderrText(), "");
    std::cout << "[snapshot kill] " << rounds << " kills, " << hit << " of them during a copy" << std::endl;
    EXPECT_GT(hit, 0) << "no kill landed while a copy was being written";
}

}  // namespace
}  // namespace qmtest
