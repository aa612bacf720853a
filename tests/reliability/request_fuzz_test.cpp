// Mutated requests against the running server: random methods, paths, ids,
// query strings, headers and bodies, plus truncated, slow and pipelined
// connections. The server never crashes or hangs, and every answer is well
// formed.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json.h"
#include "load.h"

namespace qmtest {

namespace json = qm::json;
namespace {

using namespace std::chrono_literals;

// Sends randomly built HTTP requests to a running server and judges each answer that comes back. A
// Fuzzer joins request text from pools of valid and broken parts, and reports through `sound`
// whether an answer may be awaited at all. The test runs four threads, each with its own Fuzzer
// and a new connection per request, and hands every answer with a status to illFormed, which
// returns the complaint as text. The threads share only atomic counters and a mutex-guarded list
// of faults. That list becomes test failures after the threads have joined; only then does the
// test check that the server still answers and stops with exit code 0.
class Fuzzer {
public:
    // The port goes only into the Host header. Every random choice comes from `rng_`, which has no
    // lock, so an instance belongs to one thread.
    Fuzzer(int port, unsigned seed) : port_(port), rng_(seed) {}

    // Gives 0 to n - 1, and 0 for n = 0, where the modulo would divide by zero. Callers that index
    // with the result must therefore rule out an empty container themselves.
    size_t below(size_t n) { return n ? rng_() % n : 0; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        // The vector must not be empty, since below(0) gives index 0. The result refers into `v`;
        // the pools passed here are function-local statics, so it stays valid.
        return v[below(v.size())];
    }
    // chance(5) is true for the draws 0 to 4 out of 0 to 99, so in about 5 of 100 calls.
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

    std::string method() {
        // Repeated entries act as weights: GET has 2 of the 15 places, PATCH has 1. As a
        // function-local static the pool is built once, even when several threads arrive together.
        static const std::vector<std::string> m = {"GET",     "GET",   "HEAD",   "POST",   "POST",
                                                   "PUT",     "PUT",   "DELETE", "DELETE", "PATCH",
                                                   "OPTIONS", "TRACE", "get",    "FOO",    "CONNECT"};
        return pick(m);
    }

    std::string id() {
        // Both ends of the signed 64-bit range are here, and a 20-digit number beyond it. "%31"
        // decodes to "1", and "1%00" to a 1 followed by a NUL byte. The empty id leaves a path
        // that ends in its slash, such as "/api/lists/".
        static const std::vector<std::string> ids = {"1",
                                                     "2",
                                                     "0",
                                                     "-1",
                                                     "+7",
                                                     "007",
                                                     "abc",
                                                     "1.5",
                                                     "",
                                                     "99999999999999999999",
                                                     "9223372036854775807",
                                                     "-9223372036854775808",
                                                     "%31",
                                                     "1%00",
                                                     "1;2",
                                                     "%ff%fe",
                                                     "1e3"};
        return pick(ids);
    }

    std::string path() {
        // "{id}" marks where an id is put in below. The pool mixes plain routes with dot segments,
        // percent-encoded dots, doubled slashes, and the "*" and absolute-URL forms of a request
        // target.
        static const std::vector<std::string> base = {"/api/lists",
                                                      "/api/lists/batch",
                                                      "/api/lists/{id}",
                                                      "/api/fields",
                                                      "/api/fields/all",
                                                      "/api/fields/{id}",
                                                      "/api/fields/batch",
                                                      "/api/fields/by-list",
                                                      "/api/items",
                                                      "/api/items/all",
                                                      "/api/items/{id}",
                                                      "/api/items/by-list",
                                                      "/api/groups",
                                                      "/api/groups/{id}",
                                                      "/",
                                                      "/index.html",
                                                      "/js/app.js",
                                                      "/css/style.css",
                                                      "/README.md",
                                                      "/assets/icons/",
                                                      "/assets",
                                                      "/../../etc/passwd",
                                                      "/api//lists",
                                                      "/api/./items/1",
                                                      "/api/items/1/",
                                                      "/%2e%2e/%2e%2e/etc/passwd",
                                                      "/api/items/{id}/x",
                                                      "*",
                                                      "http://127.0.0.1/api/lists",
                                                      "/js/../index.html"};
        std::string p = pick(base);
        // Replaces the first marker only, which is enough as no entry holds two; 4 is the length
        // of "{id}". With the id 007, "/api/items/{id}/x" becomes "/api/items/007/x".
        if (auto at = p.find("{id}"); at != std::string::npos) p.replace(at, 4, id());
        // About one path in twenty grows by up to 8999 bytes, which gives a very long request
        // line.
        if (chance(5)) p += std::string(below(9000), 'a');
        return p;
    }

    std::string query() {
        // Each non-empty entry brings its own "?", because request() appends the text straight to
        // the path. The two empty entries leave 2 of 13 requests without a query.
        static const std::vector<std::string> q = {"",
                                                   "",
                                                   "?listId=1",
                                                   "?listId=",
                                                   "?listId=x",
                                                   "?listId=1&listId=2",
                                                   "?archived=1",
                                                   "?archived=true",
                                                   "?a=%zz",
                                                   "?listId=%31",
                                                   "?listId=-0",
                                                   "?&&&=",
                                                   "?listId=99999999999999999999"};
        return pick(q);
    }

    std::string body() {
        static const std::vector<std::string> seeds = {
            R"({"listId":1,"title":"t <b>&amp;</b>","data":{"1":"x","2":[1,2]},"createdAt":1700000000000})",
            R"({"name":"g","order":1.50})",
            R"([{"id":1,"order":2},{"id":2}])",
            "[]",
            "null",
            "{}",
            "",
            R"({"id":"x","listId":"5"})",
            "[1,2,3]",
            "\"text\"",
            "true"};
        // A copy, because pick returns a reference into the static pool and the edits below must
        // not change it.
        std::string b = pick(seeds);
        // Zero to three edits, each working on the result of the one before, so a body may also
        // stay as it was.
        const int edits = static_cast<int>(below(4));
        for (int i = 0; i < edits; ++i) {
            switch (below(7)) {
                case 0:
                    // The test for empty matters: below(0) would give index 0, where an empty
                    // string has only its terminator.
                    if (!b.empty()) b[below(b.size())] = static_cast<char>(below(256));
                    break;
                // The + 1 lets the byte land after the last one too, and makes an empty body a
                // valid target.
                case 1: b.insert(below(b.size() + 1), 1, static_cast<char>(below(256))); break;
                case 2:
                    // erase stops at the end of the string by itself, so the count may reach past
                    // it; a count of 0 removes nothing.
                    if (!b.empty()) b.erase(below(b.size()), below(8));
                    break;
                case 3: b.resize(below(b.size() + 1)); break;
                // Up to 19999 opening brackets in front, which a JSON parser meets as arrays
                // nested that deep.
                case 4: b.insert(0, below(20000), '['); break;
                // 0xFF and 0xFE occur nowhere in valid UTF-8, and 0xC3 opens a two-byte sequence
                // that whatever follows may not complete.
                case 5: b.insert(below(b.size() + 1), "\xff\xfe\xc3"); break;
                // A valid JSON number by its grammar, but far beyond the range of a double.
                case 6: b.insert(below(b.size() + 1), "1e99999"); break;
            }
        }
        return b;
    }

    // A whole request; `sound` is false when its declared length promises
    // more bytes than it carries, so no answer can come until they arrive.
    std::string request(const std::string& m, bool& sound) {
        sound = true;
        std::string target = path() + query();
        // 3% of the requests say HTTP/1.0, 2% of the remaining ones HTTP/9.9, and the others
        // HTTP/1.1.
        std::string text = m + " " + target + (chance(3) ? " HTTP/1.0" : chance(2) ? " HTTP/9.9" : " HTTP/1.1");
        // Now and then the request line ends in a bare line feed while the lines after it keep CR
        // LF.
        text += chance(2) ? "\n" : "\r\n";
        if (!chance(3))
            text +=
                "Host: " + std::string(chance(3) ? "evil.example" : "127.0.0.1") + ":" + std::to_string(port_) + "\r\n";
        static const std::vector<std::string> extra = {"Content-Type: application/json",
                                                       "Content-Type: multipart/form-data; boundary=x",
                                                       "Content-Encoding: gzip",
                                                       "Accept-Encoding: gzip, br",
                                                       "Range: bytes=0-10",
                                                       "Range: bytes=zz",
                                                       "Range: bytes=5-1,0-",
                                                       "Origin: http://127.0.0.1:1",
                                                       "Sec-Fetch-Site: cross-site",
                                                       "Connection: close",
                                                       "Expect: 100-continue",
                                                       "X-Long: " + std::string(10000, 'x'),
                                                       "NoColonHere",
                                                       ": empty name",
                                                       "Transfer-Encoding: gzip, chunked",
                                                       "If-Modified-Since: yesterday"};
        // Zero to three extra lines, drawn independently, so the same header can occur twice or
        // contradict another.
        for (size_t n = below(4); n > 0; --n) text += pick(extra) + "\r\n";
        // GET and HEAD carry a body in about one case of ten; the other methods take whatever
        // body() gives.
        const std::string b = (m == "GET" || m == "HEAD") && !chance(10) ? "" : body();
        if (chance(10)) {
            // Chunked, now and then with a broken size line.
            text += "Transfer-Encoding: chunked\r\n\r\n";
            char size[32];
            // Chunk sizes are hexadecimal: a body of 26 bytes gets the line "1a". The buffer has
            // room for the 16 digits of a 64-bit size, CR LF and the terminator.
            snprintf(size, sizeof size, "%zx\r\n", b.size());
            // With an empty body the size line is already the closing "0" chunk, so the "0" after
            // it reaches the server as the start of a next request.
            text += (chance(10) ? std::string("zz\r\n") : std::string(size)) + b + "\r\n0\r\n\r\n";
            return text;
        }
        size_t declared = b.size();
        if (chance(5)) declared = below(b.size() + 1);  // shorter: the rest looks like a next request
        // Declares 1 to 100 bytes more than are sent and overrides a shorter length chosen just
        // above. `sound` has to turn false here, or the caller would wait for an answer to a
        // request that never completes.
        if (chance(3)) {
            declared = b.size() + 1 + below(100);
            sound = false;
        }
        // An empty body goes without the header half of the time; any other body gets one, since
        // its length would otherwise be unknown.
        if (!b.empty() || chance(50)) text += "Content-Length: " + std::to_string(declared) + "\r\n";
        return text + "\r\n" + b;
    }

    int port_;
    std::mt19937 rng_;
};

// What is wrong with an answer to `method`, or "".
std::string illFormed(const std::string& method, const Reply& r) {
    if (r.status < 100 || r.status > 599) return "no answer or a bad status line";
    if (!r.has("Content-Length")) return "no Content-Length";
    // An answer to HEAD must name its length like any other, but it carries no body, so the checks
    // on content below cannot apply.
    if (method == "HEAD") return "";
    if (r.status >= 300 && r.status < 400) return r.has("Location") ? "" : "redirect without Location";
    if (r.status >= 400) {
        // rfind with position 0 tests for a prefix, so parameters such as a charset may follow the
        // type.
        if (r.header("Content-Type").rfind("text/plain", 0) != 0) return "error without a plain-text type";
        // The test for empty comes first because back() on an empty string is undefined.
        if (r.body.empty() || r.body.back() != '\n') return "error body not ending in a line feed";
        return "";
    }
    // Only answers with exactly this type are parsed; a success of another type passes on its
    // status and length alone.
    if (r.header("Content-Type") == "application/json; charset=utf-8" && !json::parseAll(r.body))
        return "JSON answer that does not parse";
    return "";
}

TEST(RequestFuzzTest, ServerAnswersEveryMutatedRequestWellAndStaysUp) {
    FreshServer fresh;
    // Without a port nothing below can run, so the test ends here and shows what the server wrote
    // to stderr.
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    const int port = fresh.port();
    // Connections that send half a request head and then nothing, held
    // open through the run: the others must not wait behind them.
    std::vector<std::unique_ptr<Connection>> stalled;
    for (int i = 0; i < 16; ++i) {
        stalled.push_back(std::make_unique<Connection>(port));
        // The text breaks off inside a header name, so the blank line that ends a request head
        // never arrives on these connections.
        stalled.back()->sendRaw("POST /api/items HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConte");
    }

    const auto duration = length<Clock::duration>(20s, 120s);
    const auto end = Clock::now() + duration;
    std::atomic<size_t> sent{0}, answered{0};
    std::mutex mu;
    std::vector<std::string> faults;
    // Called from all four threads, hence the lock. It keeps the first ten faults and 300 bytes of
    // each request, so one recurring fault cannot flood the report.
    auto fault = [&](const std::string& what, const std::string& req) {
        std::lock_guard lock(mu);
        if (faults.size() < 10) faults.push_back(what + "\n  request: " + req.substr(0, 300));
    };
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The seed is drawn anew, so each run sends different requests; adding `t` keeps the
            // threads apart even if random_device repeats a value.
            Fuzzer f(port, static_cast<unsigned>(std::random_device{}() + t));
            while (Clock::now() < end) {
                const std::string m = f.method();
                bool sound = true;
                const std::string req = f.request(m, sound);
                // A connection of its own per request keeps surplus bytes or a late answer of one
                // request from being taken for the next one's.
                Connection c(port);
                ++sent;
                const size_t style = f.below(10);
                // Requests that are not sound also end here, since waiting for their answer could
                // only time out. The cut may fall anywhere from no bytes to the whole text.
                if (style == 0 || !sound) {
                    // Truncated: part of it, then the connection closes.
                    c.sendRaw(req.substr(0, f.below(req.size() + 1)));
                    continue;
                }
                if (style == 1) {
                    // Slow: a few bytes at a time, within about a second.
                    const size_t step = 1 + req.size() / 20;
                    // The 1 in the step keeps short requests moving and limits the pieces to 20:
                    // 200 bytes go out as 19 pieces of at most 11. With pauses of at most 39 ms
                    // the sending sleeps less than 0.8 s.
                    for (size_t at = 0; at < req.size(); at += step) {
                        c.sendRaw(req.substr(at, step));
                        std::this_thread::sleep_for(std::chrono::milliseconds(f.below(40)));
                    }
                } else {
                    c.sendRaw(req);
                }
                // Taken after the last byte is sent, so the slow style's own pauses do not count
                // as waiting.
                const auto start = Clock::now();
                Reply r = c.read(m == "HEAD");
                if (r.status == 100) r = c.read(m == "HEAD");  // the interim answer to Expect
                // Time tells two meanings of status 0 apart: after 4 s or more it counts as a
                // missing answer, sooner as a connection closed without one.
                if (r.status == 0 && Clock::now() - start >= 4s) {
                    fault("no answer within 5 s", req);
                    continue;
                }
                if (r.status == 0) continue;  // closed: a request the server could not take as one
                ++answered;
                if (std::string what = illFormed(m, r); !what.empty())
                    fault(what + " (" + std::to_string(r.status) + " " + r.body.substr(0, 100) + ")", req);
            }
        });
    }
    // After the joins nobody else touches `faults`, so it is read below without the lock.
    for (auto& t : threads) t.join();
    std::cout << "[request fuzz] " << sent << " requests, " << answered << " answered, " << faults.size() << " faults"
              << std::endl;
    for (const auto& f : faults) ADD_FAILURE() << f;
    // `sent` includes the truncated requests, about one in ten, and those closed without an
    // answer, so the two counts differ even in a good run. More than half answered shows that the
    // run did exercise the server.
    EXPECT_GT(answered, sent / 2);
    Reply alive = request(port, "GET", "/api/lists");
    EXPECT_EQ(alive.status, 200) << "the server no longer answers";
    // The half-sent requests stay open through the check above, which thus shows the server
    // answering beside them, and are closed before the stop.
    stalled.clear();
    EXPECT_EQ(fresh.server->stop(), 0) << "the server did not end cleanly: " << fresh.server->stderrText();
}

}  // namespace
}  // namespace qmtest
