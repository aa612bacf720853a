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
    workers.reserve(threads);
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
    EXPECT_EQ(ids, size_t{threads} * perThread);
    EXPECT_EQ(ns.size(), size_t{threads} * perThread);
}

// Requests sent back to back on one connection, without waiting for the
// answers: each is answered, in the order sent. Of two or more such requests
// only the first was answered; the others were dropped without a word.
TEST(ConnectionsTest, RequestsSentBackToBackAreAnsweredInOrder) {
    FreshServer fresh;
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    const int port = fresh.port();
    // The sample list's items 1 to 3, and a path that is not there.
    const std::vector<std::string> targets = {"/api/items/1", "/api/items/2", "/api/items/3", "/api/items/99"};
    for (size_t count : {2, 3, 10, 100}) {
        SCOPED_TRACE(count);
        Connection c(port);
        std::string batch;
        for (size_t i = 0; i < count; ++i) batch += requestText(port, "GET", targets[i % targets.size()]);
        ASSERT_TRUE(c.sendRaw(batch));
        for (size_t i = 0; i < count; ++i) {
            Reply r = c.read();
            const size_t which = i % targets.size();
            if (which == 3) {
                EXPECT_EQ(r.status, 500) << "answer " << i;
            } else {
                EXPECT_EQ(r.status, 200) << "answer " << i;
                EXPECT_NE(r.body.find("\"id\":" + std::to_string(which + 1) + ","), std::string::npos)
                    << "answer " << i << ": " << r.body;
            }
        }
        EXPECT_TRUE(c.quiet(200ms));
    }
    // A write and the read after it, and a last request that asks to close.
    Connection c(port);
    ASSERT_TRUE(c.sendRaw(requestText(port, "POST", "/api/groups", R"({"name":"p"})") +
                          requestText(port, "GET", "/api/groups") +
                          requestText(port, "GET", "/api/groups", "", {{"Connection", "close"}})));
    EXPECT_EQ(c.read().body, "{\"id\":1,\"name\":\"p\"}\n");
    EXPECT_EQ(c.read().body, "[{\"id\":1,\"name\":\"p\"}]\n");
    Reply last = c.read();
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.header("Connection"), "close");
    EXPECT_TRUE(c.closedWithin(2s));
}

// A body on a request whose method has none (a GET) is never read; were the
// connection kept, it would be parsed as the next request.
TEST(ConnectionsTest, BodyOfAGetIsNeverTakenForARequest) {
    FreshServer fresh;
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    const int port = fresh.port();
    const std::string inner = requestText(port, "DELETE", "/api/lists/1");
    for (const Headers& headers :
         std::vector<Headers>{{{"Content-Length", std::to_string(inner.size())}}, {{"Transfer-Encoding", "chunked"}}}) {
        SCOPED_TRACE(headers.front().first);
        Connection c(port);
        ASSERT_TRUE(c.sendRaw(requestText(port, "GET", "/api/groups", "", headers) + inner));
        Reply r = c.read();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(c.closedWithin(2s)) << "the connection stayed open";
    }
    EXPECT_NE(request(port, "GET", "/api/lists").body.find("\"id\":1,"), std::string::npos);
}

// The library's time-out counts for each read alone: a client sending a
// header line every two seconds held its worker for as long as it went on.
// A head may take up to 10 seconds from its first byte.
TEST(ConnectionsTest, RequestHeadMustArriveWithinItsDeadline) {
    FreshServer fresh;
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    const int port = fresh.port();
    const std::string line = "GET /api/groups HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    Connection slow(port), endless(port);
    const auto start = Clock::now();
    ASSERT_TRUE(slow.sendRaw(line));
    ASSERT_TRUE(endless.sendRaw(line));
    // A slow head that ends within the deadline is served.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(2s);
        slow.sendRaw("X-Line-" + std::to_string(i) + ": 1\r\n");
        endless.sendRaw("X-Line-" + std::to_string(i) + ": 1\r\n");
    }
    slow.sendRaw("\r\n");
    Reply served = slow.read();
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "[]\n");
    // One that goes on is cut off once its 10 seconds are over.
    bool cut = false;
    for (int i = 3; i < 15 && !cut; ++i) {
        cut = endless.closedWithin(2s);
        if (!cut) endless.sendRaw("X-Line-" + std::to_string(i) + ": 1\r\n");
    }
    const auto took = Clock::now() - start;
    EXPECT_TRUE(cut) << "the server kept reading the head for 30 seconds";
    EXPECT_GE(took, 9s) << "cut off before its deadline";
    EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace qmtest
