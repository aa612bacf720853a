// The server killed with SIGKILL at a random moment while writers write:
// after each kill the database passes SQLite's integrity check, and the
// restarted server holds every write that was acknowledged.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json.h"
#include "load.h"

namespace qmtest {

namespace json = qm::json;
namespace {

// Gives "ok" for a sound database, otherwise the reported problems joined by "; ", or SQLite's
// error message when the check yields no row at all.
std::string integrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result;
    // Read-write, so that SQLite can recover from a journal or WAL the killed server left behind.
    // Without the create flag a missing file is an error, not a new empty database that would
    // pass.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                if (!result.empty()) result += "; ";
                result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            }
        }
        sqlite3_finalize(stmt);
    }
    if (result.empty()) result = sqlite3_errmsg(db);
    // Needed after a failed open too, since SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return result;
}

// The text to compare with the server's answer for `body` under `id`. Both results are
// dereferenced unchecked, so `body` must be valid JSON that canonicalStored accepts.
std::string storedForm(const std::string& body, int64_t id) {
    return qm::json::canonicalStored(json::toText(*json::parseAll(body)), id)->text;
}

TEST(CrashTest, AcknowledgedWritesSurviveSigkill) {
    TempDir dir;
    const int rounds = length(3, 20);
    std::mt19937 rng(std::random_device{}());
    // id -> the bodies it may hold: the last acknowledged one, plus one whose
    // replace got no answer because the server died under it.
    std::map<int64_t, std::set<std::string>> expected;
    // Guards `expected` and `acknowledged` while writers run; `verify` reads without it because it
    // is called only before they start or after they are joined.
    std::mutex mu;
    size_t acknowledged = 0;

    auto verify = [&](int port) {
        Reply all = request(port, "GET", "/api/items/all");
        ASSERT_EQ(all.status, 200) << all.body;
        auto stored = documentsById(all.body);
        size_t missing = 0, wrong = 0;
        // Walks the expected ids only, so a stored item whose create was never answered is not
        // counted as an error.
        for (const auto& [id, bodies] : expected) {
            auto it = stored.find(id);
            if (it == stored.end()) {
                ++missing;
                continue;
            }
            bool matches = false;
            for (const auto& b : bodies) matches = matches || it->second == storedForm(b, id);
            wrong += !matches;
        }
        EXPECT_EQ(missing, 0u) << "acknowledged items lost";
        EXPECT_EQ(wrong, 0u) << "items holding neither their acknowledged nor their last attempted write";
    };

    for (int round = 0; round < rounds; ++round) {
        // Each round reopens the same directory, so `verify` covers the writes of all earlier
        // rounds.
        Server server(dir.path());
        ASSERT_GT(server.port(), 0) << server.stderrText();
        verify(server.port());
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        writers.reserve(4);
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&, w] {
                Client client(server.port());
                std::vector<int64_t> mine;
                // Seeds differ across rounds and writers: round 2, writer 3 gives 65.
                std::mt19937 wr(static_cast<unsigned>(round * 31 + w));
                for (int seq = 0; !stop; ++seq) {
                    const std::string body = R"({"listId":5,"round":)" + std::to_string(round) + R"(,"writer":)" +
                                             std::to_string(w) + R"(,"seq":)" + std::to_string(seq) + R"(,"text":")" +
                                             std::string(wr() % 3000, 'k') + "\"}";
                    // A writer's first request is a create; later about one in three replaces an
                    // item from its own list, so no two writers race on one id.
                    if (mine.empty() || wr() % 3 != 0) {
                        Reply r = client.call("POST", "/api/items", body);
                        if (r.status != 200) continue;
                        auto v = json::parseAll(r.body);
                        if (!v) continue;
                        int64_t id = json::getID64(v->as<json::Object>(), "id").first;
                        mine.push_back(id);
                        std::lock_guard lock(mu);
                        expected[id] = {body};
                        ++acknowledged;
                    } else {
                        int64_t id = mine[wr() % mine.size()];
                        Reply r = client.call("PUT", "/api/items/" + std::to_string(id), body);
                        // Locked only after the answer, so that requests from different writers
                        // overlap in the server.
                        std::lock_guard lock(mu);
                        if (r.status == 200) {
                            expected[id] = {body};
                            ++acknowledged;
                        } else {
                            // The replace may or may not have been committed: after A is
                            // acknowledged and B unanswered, the set {A, B} accepts either. A
                            // later acknowledged C resets it to {C}.
                            expected[id].insert(body);
                        }
                    }
                }
            });
        }
        // From 200 to 1499 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 1300));
        // Killed before `stop` is set, so that writers are still sending when the server dies.
        server.kill();
        stop = true;
        for (auto& t : writers) t.join();
        EXPECT_EQ(integrityCheck(dir.file("todo.db")), "ok") << "after round " << round;
    }
    // The last round's writes have no following round to check them.
    Server last(dir.path());
    ASSERT_GT(last.port(), 0) << last.stderrText();
    verify(last.port());
    std::cout << "[crash] " << rounds << " kills, " << acknowledged << " acknowledged writes, " << expected.size()
              << " items checked" << std::endl;
    // Without this, a run in which no write succeeded would pass.
    EXPECT_GT(acknowledged, 0u);
}

}  // namespace
}  // namespace qmtest
