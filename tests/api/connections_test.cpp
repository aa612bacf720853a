// Connections: browsers keep idle keep-alive connections open (several per
// tab), and requests run concurrently against one store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace qmtest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(ConnectionsTest, IdleKeepAliveConnectionsDoNotDelayANewRequest) {
    FreshServer fresh;
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    const int port = fresh.port();
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 32; ++i) {
        auto c = std::make_unique<Connection>(port);
        c->sendRaw(requestText(port, "GET", "/api/lists"));
        Reply r = c->read();
        ASSERT_EQ(r.status, 200) << "connection " << i;
        ASSERT_NE(r.header("Connection"), "close");
        idle.push_back(std::move(c));
    }
    auto start = Clock::now();
    Reply r = request(port, "GET", "/api/groups");
    auto took = Clock::now() - start;
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(took, 500ms) << "a new request waited for idle connections";
    // The idle connections were really held open: each still answers.
    for (auto& c : idle) {
        c->sendRaw(requestText(port, "GET", "/api/groups"));
        EXPECT_EQ(c->read().status, 200);
    }
}

TEST(ConnectionsTest, ConcurrentWritesAllLand) {
    FreshServer fresh;
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    const int port = fresh.port();
    constexpr int threads = 8, perThread = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            Connection c(port);
            for (int i = 0; i < perThread; ++i) {
                std::string body = R"({"listId":7,"n":)" + std::to_string(t * perThread + i) + "}";
                c.sendRaw(requestText(port, "POST", "/api/items", body));
                if (c.read().status != 200) ++failures;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures, 0);
    // Every document is stored once, under an id of its own.
    std::string body = request(port, "GET", "/api/items?listId=7").body;
    std::set<std::string> ns;
    size_t ids = 0;
    for (size_t at = body.find("\"n\":"); at != std::string::npos; at = body.find("\"n\":", at + 1)) {
        ns.insert(body.substr(at + 4, body.find_first_of(",}", at) - at - 4));
        ++ids;
    }
    EXPECT_EQ(ids, size_t{threads * perThread});
    EXPECT_EQ(ns.size(), size_t{threads * perThread});
}

}  // namespace
}  // namespace qmtest
