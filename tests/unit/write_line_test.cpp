// The write line: concurrent writes run in batches of one transaction each;
// every write gets its own result, a failing one is undone alone, and a write
// is answered only once it is committed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sql.h"

namespace qm::sql {
namespace {

class WriteLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("qm-write-line-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "todo.db").string();
        auto conn = Conn::open(path);
        ASSERT_TRUE(conn.ok()) << conn.message();
        ASSERT_TRUE((*conn)->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)"));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The rows of t, read on a connection of its own.
    std::vector<int64_t> ids() {
        auto conn = Conn::open(path);
        std::vector<int64_t> out;
        auto stmt = (*conn)->prepare("SELECT id FROM t ORDER BY id");
        Stmt s(*stmt);
        while (s.step() == SQLITE_ROW) out.push_back(s.columnInt64(0));
        return out;
    }

    std::filesystem::path dir;
    std::string path;
};

TEST_F(WriteLineTest, ConcurrentWritesEachGetTheirOwnResult) {
    Pool pool(path);
    WriteLine line(pool);
    constexpr int kThreads = 16, kEach = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int64_t id = t * 1000 + i;
                // Every third write fails: a NULL where the column forbids it.
                const bool fails = i % 3 == 0;
                Status s = line.submit([&](Conn& c) {
                    return run(c, "INSERT INTO t (id, v) VALUES (?, ?)", [&](Stmt& st) {
                        st.bind(1, id);
                        if (!fails) st.bind(2, std::string_view("x"));
                    });
                });
                if (static_cast<bool>(s) == fails) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0) << "writes answered with another write's result";
    std::vector<int64_t> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            if (i % 3 != 0) expected.push_back(t * 1000 + i);
    EXPECT_EQ(ids(), expected) << "a failing write took others with it, or was stored";
}

TEST_F(WriteLineTest, AWriteOfItsOwnTransactionRunsAlone) {
    Pool pool(path);
    WriteLine line(pool);
    std::vector<std::thread> threads;
    threads.reserve(8);
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const int64_t id = t * 100 + i;
                const bool alone = i % 5 == 0;
                Status s = line.submit(
                    [&](Conn& c) -> Status {
                        if (!alone)
                            return run(c, "INSERT INTO t (id, v) VALUES (?, 'x')", [&](Stmt& st) { st.bind(1, id); });
                        // BEGIN inside a batch's transaction would fail.
                        auto txn = Transaction::begin(c);
                        if (!txn) return txn.error();
                        if (Status s =
                                run(c, "INSERT INTO t (id, v) VALUES (?, 'x')", [&](Stmt& st) { st.bind(1, id); });
                            !s)
                            return s;
                        return txn->commit();
                    },
                    alone);
                if (!s) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ids().size(), 160u);
}

// What a job asks to run after its commit runs once, in commit order, only
// for the jobs whose writes were committed.
TEST_F(WriteLineTest, AfterCommitRunsForCommittedJobsInOrder) {
    Pool pool(path);
    WriteLine line(pool);
    std::mutex mu;
    std::vector<int64_t> stored, ran;
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                const int64_t id = t * 100 + i;
                const bool fails = i % 4 == 0;
                line.submit([&](Conn& c) -> Status {
                    Status s = run(c, "INSERT INTO t (id, v) VALUES (?, ?)", [&](Stmt& st) {
                        st.bind(1, id);
                        if (!fails) st.bind(2, std::string_view("x"));
                    });
                    if (s) stored.push_back(id);  // in the line's turn: the order of the writes
                    // Asked for whatever the statement gave: a failing job's
                    // request must be dropped by the line.
                    line.afterCommit([&, id] {
                        std::lock_guard lock(mu);
                        ran.push_back(id);
                    });
                    return s;
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ran, stored) << "one run per committed job, in the order of the writes";
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, ids());

    // A batch whose commit fails drops every request of it.
    ran.clear();
    line.submit([&](Conn& c) -> Status {
        line.afterCommit([&] { ran.push_back(-1); });
        return c.exec("CREATE TABLE t (x)");  // exists: fails
    });
    EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace qm::sql
