// Request bodies beyond 16 MB are refused with 413 before they are read, by
// their declared length or, for chunked bodies, as soon as they pass it; the
// connection closes after the refusal, so no leftover of the body is taken
// for a request. The HTTP library's own refusals are plain text too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "harness.h"

namespace qmtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kLimit = size_t{16} << 20;
const std::string kTooLarge = "request body too large: the limit is 16 MB\n";

class BodyLimitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText(); }

    std::string head(const std::string& method, const std::string& target, const std::string& extra) const {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fresh.port()) + "\r\n" + extra +
               "\r\n";
    }

    // The server still answers, and stored nothing from the refused requests.
    void expectNothingStored() const {
        Reply r = request(fresh.port(), "GET", "/api/groups");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "[]\n");
    }

    FreshServer fresh;
};

TEST_F(BodyLimitTest, DeclaredLengthBeyondTheLimitIsRefusedBeforeTheBodyIsSent) {
    struct Case {
        const char* method;
        const char* target;
        std::string extra;
    };
    const std::string over = "Content-Length: " + std::to_string(kLimit + 1) + "\r\n";
    const std::vector<Case> cases = {
        {"POST", "/api/groups", over},
        {"PUT", "/api/groups/1", over},
        {"POST", "/api/lists/batch", over},
        {"DELETE", "/api/items/1", over},
        {"POST", "/no/such/route", over},
        {"POST", "/api/groups", "Content-Length: 99999999999999999\r\n"},
        {"POST", "/api/groups", over + "Expect: 100-continue\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.extra);
        Connection conn(fresh.port());
        // Only the head and the start of the body: the answer must not wait
        // for the rest.
        ASSERT_TRUE(conn.sendRaw(head(c.method, c.target, c.extra) + R"({"name":")"));
        auto start = Clock::now();
        Reply r = conn.read();
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(r.body, kTooLarge);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(conn.quiet(1s)) << "the connection stayed open";
    }
    expectNothingStored();
}

TEST_F(BodyLimitTest, ChunkedBodyIsStoppedWhenItPassesTheLimit) {
    Connection conn(fresh.port());
    ASSERT_TRUE(conn.sendRaw(head("POST", "/api/groups", "Transfer-Encoding: chunked\r\n")));
    const std::string piece(1 << 20, 'a');
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    // Twice the limit at most; the server stops reading long before.
    ASSERT_TRUE(
        conn.sendRaw("9\r\n"
                     R"({"name":")"
                     "\r\n"));
    size_t sent = 0;
    while (sent < 2 * kLimit && conn.sendRaw(std::string(size) + piece + "\r\n")) sent += piece.size();
    Reply r = conn.read();
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, kTooLarge);
    EXPECT_LT(sent, 2 * kLimit) << "the server read on past the limit";
    expectNothingStored();
}

TEST_F(BodyLimitTest, BodiesUpToTheLimitAreStillTaken) {
    // A chunked body below the limit.
    Connection conn(fresh.port());
    ASSERT_TRUE(conn.sendRaw(head("POST", "/api/groups", "Transfer-Encoding: chunked\r\n") +
                             "5\r\n{\"nam\r\n7\r\ne\":\"g\"}\r\n0\r\n\r\n"));
    Reply r = conn.read();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"id\":1,\"name\":\"g\"}\n");

    // A body of exactly the limit is welcome: the server asks for it.
    Connection asking(fresh.port());
    ASSERT_TRUE(asking.sendRaw(
        head("POST", "/api/groups", "Content-Length: " + std::to_string(kLimit) + "\r\nExpect: 100-continue\r\n")));
    EXPECT_EQ(asking.read().status, 100);
}

TEST_F(BodyLimitTest, MalformedLengthsAreRefusedAndTheConnectionClosed) {
    for (const std::string extra :
         {"Content-Length: abc\r\n", "Content-Length: -1\r\n", "Content-Length: 5\r\nContent-Length: 6\r\n"}) {
        SCOPED_TRACE(extra);
        Connection conn(fresh.port());
        ASSERT_TRUE(conn.sendRaw(head("POST", "/api/groups", extra) + "GET /api/lists HTTP/1.1\r\n\r\n"));
        Reply r = conn.read();
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "invalid Content-Length\n");
        EXPECT_TRUE(conn.quiet(1s)) << "the rest was taken for another request";
    }
    expectNothingStored();
}

// A chunked DELETE was not read at all, and its chunks were then parsed as
// the next request of the connection.
TEST_F(BodyLimitTest, ChunkedDeleteBodyIsReadAsItsBody) {
    Connection conn(fresh.port());
    const std::string smuggled = "POST /api/groups HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fresh.port()) +
                                 "\r\nContent-Length: 2\r\n\r\n{}";
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", smuggled.size());
    ASSERT_TRUE(conn.sendRaw(head("DELETE", "/api/groups/1", "Transfer-Encoding: chunked\r\n") + size + smuggled +
                             "\r\n0\r\n\r\n"));
    Reply r = conn.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    EXPECT_TRUE(conn.quiet(500ms)) << "a second answer came for the body";
    expectNothingStored();
}

// Large bodies are read and handled in turn: a body of many tiny values takes
// tens of times its size while it is decoded, so two near the limit at once
// could take nearly 2 GB. Small bodies (every write of the page) have room of
// their own and never wait behind a large one.
TEST_F(BodyLimitTest, LargeBodiesTakeTurnsAndSmallOnesGoBeside) {
    const int port = fresh.port();
    const std::string body = R"({"name":")" + std::string(15 << 20, 'x') + R"("})";
    const std::string text =
        head("POST", "/api/groups", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
    // Each sender holds back the last byte; the one being read gets rid of
    // the rest, the other's bytes stay mostly unsent, beyond what the socket
    // buffers take.
    Connection a(port), b(port);
    std::atomic<bool> aSent{false}, bSent{false};
    std::thread ta([&] { aSent = a.sendRaw(text.substr(0, text.size() - 1)); });
    std::thread tb([&] { bSent = b.sendRaw(text.substr(0, text.size() - 1)); });
    const auto bounded = [](std::atomic<bool>& flag) {
        for (auto until = Clock::now() + 60s; !flag && Clock::now() < until;) std::this_thread::sleep_for(10ms);
        return flag.load();
    };
    const auto deadline = Clock::now() + 60s;
    while (!aSent && !bSent && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(aSent || bSent) << "neither large body was read";
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(aSent && bSent) << "both large bodies were read at once";

    Reply small = request(port, "POST", "/api/groups", R"({"name":"small"})");
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "{\"id\":1,\"name\":\"small\"}\n");

    Connection& first = aSent ? a : b;
    Connection& second = aSent ? b : a;
    std::atomic<bool>& secondSent = aSent ? bSent : aSent;
    ASSERT_TRUE(first.sendRaw("}"));
    Reply r1 = first.read();
    EXPECT_EQ(r1.status, 200);
    EXPECT_EQ(r1.body.size(), body.size() + 8) << r1.body.substr(0, 80);  // ,"id":2 and a line feed
    // Then the other has its turn.
    EXPECT_TRUE(bounded(secondSent));
    ta.join();
    tb.join();
    ASSERT_TRUE(second.sendRaw("}"));
    Reply r2 = second.read();
    EXPECT_EQ(r2.status, 200);
    EXPECT_EQ(r2.body.size(), body.size() + 8) << r2.body.substr(0, 80);
}

// A request the library refuses before any route (a broken request line, a
// Range it cannot read) was answered with an empty body; then with a body but
// no length, and compressed when the request accepted gzip.
TEST_F(BodyLimitTest, TheLibrarysOwnRefusalsArePlainText) {
    struct Case {
        std::string request;
        int status;
        const char* body;
    };
    const std::string port = std::to_string(fresh.port());
    const std::vector<Case> cases = {
        {"GET\r\nHost: 127.0.0.1:" + port + "\r\nAccept-Encoding: gzip\r\n\r\n", 400, "bad request\n"},
        {"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port +
             "\r\nRange: bytes=zz\r\nAccept-Encoding: gzip, br\r\n\r\n",
         416, "range not satisfiable\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Connection conn(fresh.port());
        ASSERT_TRUE(conn.sendRaw(c.request));
        Reply r = conn.read();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_FALSE(r.has("Content-Encoding"));
    }
}

}  // namespace
}  // namespace qmtest
