// Many keep-alive clients mixing reads with item creates, replaces and
// deletes, against one server or two servers over one database file. Every
// answer must be one the routes define (never a busy database's 500), and
// afterwards the store must hold exactly the writes that were acknowledged.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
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
using qm::Error;
using qm::Result;
namespace {

using namespace std::chrono_literals;

constexpr int64_t kLists[] = {101, 102, 103};

std::string itemBody(int64_t listId, int client, int seq, int version) {
    return R"({"listId":)" + std::to_string(listId) + R"(,"title":"c)" + std::to_string(client) + "-" +
           std::to_string(seq) + R"( <&> \"q\"","version":)" + std::to_string(version) +
           R"(,"data":{"1":"选项A","2":[1,2.50,3]},"pad":")" + std::string(200, 'x') + "\"}";
}

// The text form the store answers for a body stored under `id`.
std::string storedForm(const std::string& body, int64_t id) {
    return qm::json::canonicalStored(json::toText(*json::parseAll(body)), id)->text;
}

struct Outcome {
    size_t requests = 0;
    size_t errors = 0;
    std::vector<std::string> firstErrors;
    Latencies reads, writes;
    // Acknowledged state: id -> body of the last acknowledged create/replace.
    std::map<int64_t, std::string> live;
    std::set<int64_t> deleted;
};

// Runs `clients` clients for `duration`, client i against ports[i % n].
Outcome runMix(const std::vector<int>& ports, int clients, Clock::duration duration) {
    Outcome total;
    std::mutex mu;
    const auto end = Clock::now() + duration;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Outcome mine;
            Client client(ports[static_cast<size_t>(c) % ports.size()]);
            std::mt19937 rng(static_cast<unsigned>(c * 7919 + 1));
            std::vector<int64_t> ids;  // this client's live items
            int seq = 0;
            auto note = [&](const std::string& what, const Reply& r) {
                ++mine.errors;
                if (mine.firstErrors.size() < 5)
                    mine.firstErrors.push_back(what + ": " + std::to_string(r.status) + " " + r.body);
            };
            while (Clock::now() < end) {
                const int roll = static_cast<int>(rng() % 100);
                const int64_t listId = kLists[rng() % 3];
                const auto start = Clock::now();
                ++mine.requests;
                if (roll < 50) {
                    const std::string target =
                        roll < 40 ? "/api/items?listId=" + std::to_string(listId) : std::string("/api/lists");
                    Reply r = client.call("GET", target);
                    mine.reads.add(Clock::now() - start);
                    if (r.status != 200 || !malformed(r).empty()) note("GET " + target, r);
                    continue;
                }
                if (roll < 75 || ids.empty()) {
                    const std::string body = itemBody(listId, c, ++seq, 0);
                    Reply r = client.call("POST", "/api/items", body);
                    mine.writes.add(Clock::now() - start);
                    auto v = r.status == 200 ? json::parseAll(r.body) : Result<json::Value>(Error{"no"});
                    if (!v || !malformed(r).empty()) {
                        note("POST", r);
                        continue;
                    }
                    int64_t id = json::getID64(v->as<json::Object>(), "id").first;
                    ids.push_back(id);
                    mine.live[id] = body;
                } else if (roll < 90) {
                    const int64_t id = ids[rng() % ids.size()];
                    ++seq;
                    const std::string body = itemBody(listId, c, seq, seq);
                    Reply r = client.call("PUT", "/api/items/" + std::to_string(id), body);
                    mine.writes.add(Clock::now() - start);
                    if (r.status != 200 || !malformed(r).empty()) {
                        note("PUT", r);
                        continue;
                    }
                    mine.live[id] = body;
                } else {
                    const size_t at = rng() % ids.size();
                    const int64_t id = ids[at];
                    Reply r = client.call("DELETE", "/api/items/" + std::to_string(id));
                    mine.writes.add(Clock::now() - start);
                    if (r.status != 200 || r.body != "{\"ok\":true}\n") {
                        note("DELETE", r);
                        continue;
                    }
                    ids.erase(ids.begin() + static_cast<long>(at));
                    mine.live.erase(id);
                    mine.deleted.insert(id);
                }
            }
            std::lock_guard lock(mu);
            total.requests += mine.requests;
            total.errors += mine.errors;
            for (auto& e : mine.firstErrors)
                if (total.firstErrors.size() < 10) total.firstErrors.push_back(e);
            total.reads.merge(mine.reads);
            total.writes.merge(mine.writes);
            total.live.merge(mine.live);
            total.deleted.merge(mine.deleted);
        });
    }
    for (auto& t : threads) t.join();
    return total;
}

void report(const char* name, Outcome& o, Clock::duration duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    std::cout << "[" << name << "] " << o.requests << " requests in " << seconds << " s ("
              << static_cast<long>(static_cast<double>(o.requests) / seconds) << "/s), " << o.errors
              << " errors; reads " << o.reads.count() << " p50 " << o.reads.percentile(50) << " ms p99 "
              << o.reads.percentile(99) << " ms; writes " << o.writes.count() << " p50 " << o.writes.percentile(50)
              << " ms p99 " << o.writes.percentile(99) << " ms" << std::endl;
    for (auto& e : o.firstErrors) std::cout << "  error: " << e << std::endl;
}

// Seconds of CPU used so far by this process and by its children that have
// ended (a server counts once stopped).
struct CpuSeconds {
    double self = 0, children = 0;
    static CpuSeconds now() {
        auto seconds = [](int who) {
            rusage u{};
            getrusage(who, &u);
            return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        return {seconds(RUSAGE_SELF), seconds(RUSAGE_CHILDREN)};
    }
};

// Where the time of a closed loop goes: each client sends its next request
// as soon as an answer comes, so the mean latency is the number of clients
// over the throughput (Little's law) and falls only as the CPU each request
// costs, the server's and this client's on the same cores, falls.
void reportCost(const char* name, const Outcome& o, Clock::duration duration, int clients, double serverCpu,
                double clientCpu) {
    const double seconds = std::chrono::duration<double>(duration).count();
    const double n = static_cast<double>(o.requests);
    const double mean = (o.reads.mean() * static_cast<double>(o.reads.count()) +
                         o.writes.mean() * static_cast<double>(o.writes.count())) /
                        std::max(1.0, static_cast<double>(o.reads.count() + o.writes.count()));
    std::cout << "[" << name << "] mean latency " << mean << " ms (" << clients << " clients / "
              << static_cast<long>(n / seconds) << " per s = " << 1000.0 * clients * seconds / std::max(1.0, n)
              << " ms); CPU per request: server " << 1000.0 * serverCpu / std::max(1.0, n) << " ms, test client "
              << 1000.0 * clientCpu / std::max(1.0, n) << " ms" << std::endl;
}

// The store holds every acknowledged write as it was last acknowledged, no
// deleted item, and no load item that was never acknowledged.
void expectStoreMatches(int port, const Outcome& o) {
    Reply all = request(port, "GET", "/api/items/all");
    ASSERT_EQ(all.status, 200) << all.body;
    std::map<int64_t, std::string> stored = documentsById(all.body);
    size_t missing = 0, differing = 0, unacknowledged = 0, resurrected = 0;
    for (const auto& [id, body] : o.live) {
        auto it = stored.find(id);
        if (it == stored.end()) {
            ++missing;
        } else if (it->second != storedForm(body, id)) {
            ++differing;
            if (differing == 1)
                ADD_FAILURE() << "item " << id << " is\n" << it->second << "\nnot\n" << storedForm(body, id);
        }
    }
    for (int64_t id : o.deleted) resurrected += stored.count(id);
    for (const auto& [id, text] : stored) {
        if (text.find("\"pad\"") != std::string::npos && !o.live.count(id)) ++unacknowledged;
    }
    EXPECT_EQ(missing, 0u) << "acknowledged items missing";
    EXPECT_EQ(differing, 0u) << "items differing from their last acknowledged write";
    EXPECT_EQ(resurrected, 0u) << "deleted items still stored";
    EXPECT_EQ(unacknowledged, 0u) << "items stored that no acknowledged write made";
    EXPECT_GT(o.live.size(), 0u);
}

// Some items in each list first, so that reads have something to read.
void preload(int port) {
    Client c(port);
    for (int64_t listId : kLists) {
        for (int i = 0; i < 40; ++i) {
            Reply r = c.call("POST", "/api/items",
                             R"({"listId":)" + std::to_string(listId) + R"(,"title":"seed )" + std::to_string(i) +
                                 R"(","data":{"1":"a"}})");
            ASSERT_EQ(r.status, 200) << r.body;
        }
    }
}

// The check every answer of the load goes through: it must catch a body that
// is cut short or followed by more, not just a wrong header.
TEST(LoadTest, MalformedCatchesBrokenAnswers) {
    const std::string json = "application/json; charset=utf-8";
    struct Case {
        const char* body;
        bool wellFormed;
    } cases[] = {
        {"[{\"id\":1,\"t\":\"a\\\"b\",\"n\":[1,2.50,-3e5]}]\n", true},
        {"{\"ok\":true}\n", true},
        {"[{\"id\":1,\"t\":\"a\"}\n", false},
        {"[{\"id\":1}]]\n", false},
        {"[{\"id\":1}] [2]\n", false},
        {"[{\"id\":01}]\n", false},
        {"[{\"id\":1,}]\n", false},
        {"\n", false},
    };
    for (const Case& c : cases) {
        Reply r;
        r.status = 200;
        r.headers = {{"Content-Type", json}};
        r.body = c.body;
        EXPECT_EQ(malformed(r).empty(), c.wellFormed) << c.body;
    }
}

TEST(LoadTest, SixtyFourClientsMixingReadsAndWrites) {
    const CpuSeconds atStart = CpuSeconds::now();
    FreshServer fresh;
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    preload(fresh.port());
    const auto duration = length<Clock::duration>(10s, 60s);
    const CpuSeconds beforeMix = CpuSeconds::now();
    Outcome o = runMix({fresh.port()}, 64, duration);
    const CpuSeconds afterMix = CpuSeconds::now();
    report("load, 64 clients", o, duration);
    EXPECT_EQ(o.errors, 0u);
    EXPECT_GT(o.writes.count(), 0u);
    expectStoreMatches(fresh.port(), o);
    EXPECT_EQ(fresh.server->stop(), 0) << fresh.server->stderrText();
    // The server's figure includes its start, the preload and the final check.
    reportCost("load, 64 clients", o, duration, 64, CpuSeconds::now().children - atStart.children,
               afterMix.self - beforeMix.self);
}

TEST(LoadTest, TwoInstancesOverOneFileBothWriting) {
    TempDir dir;
    Server first(dir.path());
    Server second(dir.path());
    ASSERT_GT(first.port(), 0) << first.stderrText();
    ASSERT_GT(second.port(), 0) << second.stderrText();
    ASSERT_NE(first.port(), second.port());
    preload(first.port());
    const auto duration = length<Clock::duration>(10s, 30s);
    Outcome o = runMix({first.port(), second.port()}, 32, duration);
    report("two instances, 16 clients each", o, duration);
    EXPECT_EQ(o.errors, 0u);
    expectStoreMatches(first.port(), o);
    expectStoreMatches(second.port(), o);
    EXPECT_EQ(first.stop(), 0) << first.stderrText();
    EXPECT_EQ(second.stop(), 0) << second.stderrText();
}

}  // namespace
}  // namespace qmtest
