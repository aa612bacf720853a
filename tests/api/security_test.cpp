// Requests that other web pages could make through the user's browser:
// foreign Host headers (DNS rebinding) and cross-origin writes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace qmtest {
namespace {

class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText(); }

    // "{port}" in a header value stands for the server's port.
    Headers withPort(Headers headers) const {
        for (auto& [k, v] : headers) {
            for (size_t at = v.find("{port}"); at != std::string::npos; at = v.find("{port}")) {
                v.replace(at, 6, std::to_string(fresh.port()));
            }
        }
        return headers;
    }

    FreshServer fresh;
};

TEST_F(SecurityTest, ForeignHostsAndCrossOriginWritesAreForbidden) {
    struct Case {
        const char* method;
        const char* target;
        Headers headers;
        int status;
    };
    const std::string group = R"({"name":"g"})";
    const std::vector<Case> cases = {
        {"GET", "/api/lists", {{"Host", "evil.example"}}, 403},
        {"GET", "/", {{"Host", "evil.example:{port}"}}, 403},
        {"GET", "/api/lists", {{"Host", "127.0.0.1:1"}}, 403},
        {"GET", "/api/lists", {{"Host", "127.0.0.1"}}, 403},
        {"GET", "/api/lists", {{"Host", ""}}, 403},               // no Host at all
        {"GET", "//api/lists", {{"Host", "evil.example"}}, 403},  // before the redirect
        {"POST", "/api/groups", {{"Host", "evil.example"}}, 403},
        {"GET", "/api/lists", {{"Host", "localhost:{port}"}}, 200},
        {"GET", "/api/lists", {{"Host", "LocalHost:{port}"}}, 200},
        {"POST", "/api/groups", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "/api/groups", {{"Origin", "null"}}, 403},
        {"POST", "/api/groups", {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"POST", "/api/groups", {{"Origin", "https://127.0.0.1:{port}"}}, 403},
        {"PUT", "/api/groups/1", {{"Origin", "http://localhost:9"}}, 403},
        {"DELETE", "/api/lists/1", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"DELETE", "/api/lists/1", {{"Sec-Fetch-Site", "same-site"}}, 403},
        {"POST", "/api/lists/batch", {{"Origin", "http://127.0.0.1:{port}"}, {"Sec-Fetch-Site", "same-site"}}, 403},
        {"PATCH", "/api/lists/1", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "/api/groups", {{"Origin", "http://127.0.0.1:{port}"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
        {"POST", "/api/groups", {{"Origin", "http://localhost:{port}"}}, 200},
        {"POST", "/api/groups", {{"Sec-Fetch-Site", "none"}}, 200},
        // Reads too: another page cannot see what they return, but it can
        // time them or have the browser save them.
        {"GET", "/api/lists", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers.front().first + ": " +
                     c.headers.front().second);
        std::string body = std::string(c.method) == "GET" ? "" : group;
        Reply r = request(fresh.port(), c.method, c.target, body, withPort(c.headers));
        EXPECT_EQ(r.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_TRUE(r.body.starts_with("forbidden: ") && r.body.ends_with("\n")) << r.body;
        }
        for (const auto& [name, value] : r.headers) EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos);
    }
    // Only the three accepted posts wrote; the rejected delete did not run.
    EXPECT_EQ(request(fresh.port(), "GET", "/api/groups").body,
              R"([{"id":1,"name":"g"},{"id":2,"name":"g"},{"id":3,"name":"g"}])"
              "\n");
    EXPECT_NE(request(fresh.port(), "GET", "/api/lists").body, "[]\n");
}

// Every method and route against what a browser says of where a request
// comes from: another site (or another port of this one) is refused
// everywhere, reads included (a search can be timed, the export saved),
// except a top-level navigation to the page itself; the page's own requests,
// and clients that send no Fetch Metadata, pass.
TEST_F(SecurityTest, CrossSiteRequestsAreRefusedOnEveryRouteButOpeningThePage) {
    struct Route {
        const char* method;
        const char* target;
        int ok;  // the status when allowed
    };
    const std::vector<Route> routes = {
        {"GET", "/", 200},
        {"HEAD", "/", 200},
        {"GET", "/index.html", 301},
        {"GET", "/js/app.js", 200},
        {"GET", "/api/search?q=%E7%A4%BA%E4%BE%8B", 200},
        {"GET", "/api/export", 200},
        {"GET", "/api/items/all", 200},
        {"GET", "/api/views/counts", 200},
        {"POST", "/api/groups", 200},
        {"PUT", "/api/groups/999", 200},
        {"DELETE", "/api/lists/999", 200},
    };
    const std::string own = "http://127.0.0.1:" + std::to_string(fresh.port());
    auto navigate = [](const char* site, const char* dest) {
        return Headers{{"Sec-Fetch-Site", site}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", dest}};
    };
    struct Caller {
        const char* what;
        Headers headers;
        bool onlyThePage;  // allowed only to open "/" (GET or HEAD); else allowed everywhere or nowhere
        bool allowed;
    };
    const std::vector<Caller> callers = {
        {"no Fetch Metadata, no Origin (an older browser, curl)", {}, false, true},
        {"the page itself", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"}}, false, true},
        {"the page itself, with its Origin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", own}}, false, true},
        {"typed into the address bar", navigate("none", "document"), false, true},
        {"another site's fetch", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}}, false, false},
        {"another port of this host", {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "cors"}}, false, false},
        {"a foreign Origin without Fetch Metadata", {{"Origin", "http://evil.example"}}, false, false},
        {"another site's link", navigate("cross-site", "document"), true, true},
        {"another port's link", navigate("same-site", "document"), true, true},
        {"another site's frame", navigate("cross-site", "iframe"), false, false},
        {"another site's <a download>",
         {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "empty"}},
         false,
         false},
        {"another site's form, posted as a navigation",
         {{"Sec-Fetch-Site", "cross-site"},
          {"Sec-Fetch-Mode", "navigate"},
          {"Sec-Fetch-Dest", "document"},
          {"Origin", "http://evil.example"}},
         false,
         false},
    };
    for (const Caller& caller : callers) {
        for (const Route& route : routes) {
            const std::string method = route.method;
            const bool thePage = std::string(route.target) == "/" && (method == "GET" || method == "HEAD");
            const bool allowed = caller.onlyThePage ? thePage : caller.allowed;
            SCOPED_TRACE(std::string(caller.what) + ": " + method + " " + route.target);
            const bool body = method == "POST" || method == "PUT";
            Reply r;
            if (method == "HEAD") {
                Connection c(fresh.port());
                ASSERT_TRUE(c.sendRaw(requestText(fresh.port(), method, route.target, "", caller.headers)));
                r = c.read(true);
            } else {
                r = request(fresh.port(), method, route.target, body ? R"({"name":"g"})" : "", caller.headers);
            }
            EXPECT_EQ(r.status, allowed ? route.ok : 403);
            if (!allowed && method != "HEAD") {
                EXPECT_EQ(r.body, "forbidden: cross-origin request\n");
            }
        }
    }
}

// Two Host headers: which one names the server is unclear, so neither counts.
TEST_F(SecurityTest, TwoHostHeadersAreABadRequest) {
    const std::string port = std::to_string(fresh.port());
    for (const std::string& second : {"127.0.0.1:" + port, std::string("evil.example")}) {
        SCOPED_TRACE(second);
        Connection c(fresh.port());
        std::string text = "GET /api/lists HTTP/1.1\r\nHost: 127.0.0.1:";
        text += port;
        text += "\r\nHost: ";
        text += second;
        text += "\r\n\r\n";
        ASSERT_TRUE(c.sendRaw(text));
        Reply r = c.read();
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "bad request: more than one Host header\n");
    }
}

TEST_F(SecurityTest, PreflightGetsNoCorsHeaders) {
    Reply r = request(fresh.port(), "OPTIONS", "/api/lists", "",
                      {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "DELETE"}});
    EXPECT_EQ(r.status, 403);
    for (const auto& [name, value] : r.headers) EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos);
}

// A form on another site can post any text as the body; a rejected request's
// body must not be taken for a second request on the same connection.
TEST_F(SecurityTest, RejectedBodyIsNeverReadAsAnotherRequest) {
    const std::string port = std::to_string(fresh.port());
    const std::string inner = "DELETE /api/lists/1 HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
    const std::string whole = requestText(fresh.port(), "POST", "/api/groups", inner,
                                          {{"Origin", "http://evil.example"}, {"Content-Type", "text/plain"}});
    // The body comes in a packet of its own, after the head has been read.
    Connection c(fresh.port());
    c.sendRaw(whole.substr(0, whole.size() - inner.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.sendRaw(inner);
    EXPECT_EQ(c.read().status, 403);
    EXPECT_TRUE(c.quiet(std::chrono::milliseconds(300)));
    EXPECT_NE(request(fresh.port(), "GET", "/api/lists").body, "[]\n");
}

// Any page the user visits can post a body of nearly the whole limit; four
// at once took 3.5 GB before the 403s. A refused request is answered from its
// head, before a byte of its body is read, and the connection closes.
TEST_F(SecurityTest, ForbiddenWritesAreRefusedBeforeTheirBodyIsRead) {
    const std::string port = std::to_string(fresh.port());
    const std::vector<Headers> cases = {
        {{"Origin", "http://evil.example"}},
        {{"Sec-Fetch-Site", "cross-site"}},
        {{"Host", "evil.example"}},
        {{"Origin", "http://evil.example"}, {"Expect", "100-continue"}},
    };
    for (const Headers& extra : cases) {
        SCOPED_TRACE(extra.front().first + ": " + extra.front().second);
        std::string head = "POST /api/groups HTTP/1.1\r\nContent-Length: 15000000\r\nContent-Type: text/plain\r\n";
        bool ownHost = false;
        for (const auto& [k, v] : extra) {
            head.append(k).append(": ").append(v).append("\r\n");
            ownHost = ownHost || k == "Host";
        }
        if (!ownHost) head += "Host: 127.0.0.1:" + port + "\r\n";
        Connection c(fresh.port());
        // The head alone: the answer must not wait for the body.
        ASSERT_TRUE(c.sendRaw(head + "\r\n"));
        Reply r = c.read();
        EXPECT_EQ(r.status, 403);
        EXPECT_TRUE(r.body.starts_with("forbidden: ")) << r.body;
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(c.closedWithin(std::chrono::seconds(2)));
    }
    EXPECT_EQ(request(fresh.port(), "GET", "/api/groups").body, "[]\n");
}

}  // namespace
}  // namespace qmtest
