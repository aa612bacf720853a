// Search benchmark, in process over the search database (bench/search/
// make-data.js: 100,000 items in 20 lists, imported here):
//
//   server time of Store::search, the whole of what GET /api/search does
//   but the HTTP: p50 and p99 over queries of three or more characters and
//   over one- and two-character Chinese queries, each run interleaved with
//   its floor, the same query as a plain SQLite instr() scan over items.data
//   on the same file (no folding, no ranking);
//   the first search after opening the store, which builds the index from
//   the database (what a restart costs), beside the bulk read of the items;
//   one-item updates on a store whose index is built against the same
//   updates on a copy of the file whose store has never searched, interleaved;
//   one-item updates while 16 searches run at once, against the same updates
//   with no search running, in alternating rounds.
//
//   search_bench <import.json>
// With QM_BENCH_RESULTS naming a file, one JSON line per figure is appended.
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "import.h"
#include "json.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU time of the calling thread: what a search costs, apart from the waits
// that the machine's other load adds to its wall time.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void emit(const std::string& figure, double value, const char* unit, const std::string& peer, double peerValue,
          const std::string& target, int met) {
    const char* file = std::getenv("QM_BENCH_RESULTS");
    if (!file) return;
    std::string line = "{\"group\":\"search\",\"figure\":\"" + figure + "\",\"value\":" + std::to_string(value) +
                       ",\"unit\":\"" + unit + "\",\"peer\":\"" + peer +
                       "\",\"peerValue\":" + (peer.empty() ? "null" : std::to_string(peerValue)) + ",\"target\":\"" +
                       target + "\",\"met\":" +
                       (met < 0 ? "null"
                        : met   ? "true"
                                : "false") +
                       "}\n";
    std::ofstream(file, std::ios::app) << line;
}

std::unique_ptr<qm::Store> open(const std::string& path) {
    auto store = qm::Store::openStore(path);
    if (!store) {
        std::fprintf(stderr, "open %s: %s\n", path.c_str(), store.message().c_str());
        std::exit(1);
    }
    return std::move(*store);
}

// The floor: every row whose stored text holds the query's bytes as they
// are, its text handed out as a search would hand it.
size_t floorScan(sqlite3* db, const std::string& query) {
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "SELECT id, data FROM items WHERE instr(data, ?) > 0", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
    size_t n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) n += sqlite3_column_bytes(s, 1) > 0;
    sqlite3_finalize(s);
    return n;
}

// Bytes of the heap in use (glibc's count, mmapped blocks included).
double heapMb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
}

struct QueryClass {
    const char* name;
    std::vector<std::string> queries;
    double targetMs;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: search_bench <import.json>\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("quillmark-search-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "todo.db").string(), plain = (dir / "plain.db").string();
    {
        auto store = open(path);
        auto counts = qm::ImportFromJSON(*store, argv[1]);
        if (!counts) {
            std::fprintf(stderr, "import: %s\n", counts.message().c_str());
            return 1;
        }
        std::printf("imported %lld lists, %lld items\n", static_cast<long long>(counts->lists),
                    static_cast<long long>(counts->items));
    }
    fs::copy_file(path, plain);

    // A restart: a fresh store's first search builds the index. Beside it,
    // the store's bulk read of the same items.
    std::vector<double> builds, reads;
    double indexMb = 0;
    for (int i = 0; i < 3; ++i) {
        auto store = open(path);
        const double before = heapMb();
        auto t = Clock::now();
        if (!store->search("报告", false, 50)) return 1;
        builds.push_back(msSince(t));
        indexMb = heapMb() - before;
        t = Clock::now();
        if (!store->queryAll(qm::Collection::items)) return 1;
        reads.push_back(msSince(t));
    }
    const double build = quantile(builds, 0.5), read = quantile(reads, 0.5);
    std::printf(
        "first search after a restart (index built from 100,000 items): median %.1f ms of 3; "
        "bulk read of the items %.1f ms; index memory about %.1f MB\n",
        build, read, indexMb);
    emit("first search after a restart: index built from 100,000 items (median)", build, "ms",
         "store bulk read of the items", read, "<= 1000 ms", build <= 1000);
    emit("search index memory at 100,000 items (heap in use)", indexMb, "MB", "", 0, "", -1);

    auto store = open(path);
    sqlite3* raw;
    sqlite3_open(path.c_str(), &raw);
    const QueryClass classes[] = {
        {"three or more characters", {"市场调研", "供应商名单", "review", "周五前完成", "产品路线图 北京"}, 10},
        {"one or two Chinese characters", {"报告", "客户", "张伟", "单", "审"}, 30},
    };
    constexpr int kRuns = 60, kFloorRuns = 3;
    for (const QueryClass& qc : classes) {
        std::vector<double> ours, cpu, floor;
        for (const std::string& q : qc.queries) {
            size_t answered = 0, floorRows = 0;
            for (int i = 0; i < kRuns; ++i) {
                auto t = Clock::now();
                const double c0 = threadCpuMs();
                auto docs = store->search(q, false, 50);
                cpu.push_back(threadCpuMs() - c0);
                ours.push_back(msSince(t));
                if (!docs) return 1;
                answered = docs->size();
                if (i % (kRuns / kFloorRuns) == 0) {
                    t = Clock::now();
                    floorRows = floorScan(raw, q);
                    floor.push_back(msSince(t));
                }
            }
            std::printf("  %-24s %3zu answered (floor: %zu rows hold the bytes)\n", q.c_str(), answered, floorRows);
        }
        const double p50 = quantile(ours, 0.5), p99 = quantile(ours, 0.99), f50 = quantile(floor, 0.5);
        const double cpu50 = quantile(cpu, 0.5);
        std::printf(
            "search, %s: p50 %.2f ms, p99 %.2f ms (%zu runs; CPU time p50 %.2f ms); instr() floor p50 %.1f ms, "
            "ratio %.3f\n",
            qc.name, p50, p99, ours.size(), cpu50, f50, p50 / f50);
        char target[64];
        std::snprintf(target, sizeof target, "<= %.0f ms", qc.targetMs);
        emit(std::string("search, ") + qc.name + ": server time p50", p50, "ms", "SQLite instr() scan, p50", f50,
             target, p50 <= qc.targetMs);
        emit(std::string("search, ") + qc.name + ": CPU time p50 (no wait for the machine)", cpu50, "ms", "", 0, "",
             -1);
        std::snprintf(target, sizeof target, "<= 3x p50 (%.2f ms)", 3 * p50);
        emit(std::string("search, ") + qc.name + ": server time p99", p99, "ms", "SQLite instr() scan, p50", f50,
             target, p99 <= 3 * p50);
    }
    sqlite3_close(raw);

    // One-item updates with the index in step against the same updates on a
    // store that has never searched, alternating, each write a new text.
    auto without = open(plain);
    constexpr int kUpdates = 300;
    std::vector<double> indexed, unindexed;
    for (int i = 0; i < kUpdates; ++i) {
        for (int side = 0; side < 2; ++side) {
            const int64_t id = 1000 + (i * 7) % 500;
            qm::Document doc{
                {"id", qm::json::Literal{std::to_string(id)}},
                {"listId", qm::json::Literal{std::to_string(1 + id % 20)}},
                {"createdAt", qm::json::Literal{"1765000000000"}},
                {"updatedAt", qm::json::Literal{std::to_string(1765000000000LL + i)}},
                {"data", qm::json::Object{
                             {"2", "整理第 " + std::to_string(i) + " 版市场调研报告 Review"},
                             {"3", "进行中"},
                             {"9", qm::json::Array{qm::json::Object{{"at", qm::json::Literal{"1765000000000"}},
                                                                    {"text", "已与产品确认需求范围，等待评审"}}}}}}};
            qm::Store& s = side == 0 ? *store : *without;
            auto t = Clock::now();
            if (!s.update(qm::Collection::items, doc)) return 1;
            (side == 0 ? indexed : unindexed).push_back(msSince(t));
        }
    }
    const double withMs = quantile(indexed, 0.5), withoutMs = quantile(unindexed, 0.5);
    std::printf(
        "one-item update: with the index %.3f ms, without %.3f ms (medians of %d), ratio %.2f (target <= 1.1)\n",
        withMs, withoutMs, kUpdates, withMs / withoutMs);
    emit("one-item update with the search index in step (median)", withMs, "ms", "the same without the index",
         withoutMs, "<= 1.1x", withMs <= 1.1 * withoutMs);

    // Writes while 16 searches run at once, against the same writes with no
    // search running and with 16 threads that only spin (what sharing the
    // processors costs by itself), in alternating rounds on the same store:
    // a search must neither wait for the write line nor hold it up.
    {
        constexpr int kSearchers = 16, kRounds = 6, kWritesPerRound = 40;
        const char* queries[] = {"报告", "客户", "Review", "市场调研", "进行"};
        std::vector<double> times[3];  // none, searches, spinning
        size_t searches = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (int side = 0; side < 3; ++side) {
                std::atomic<bool> stop{false};
                std::atomic<size_t> done{0};
                std::vector<std::thread> others;
                for (int t = 0; side > 0 && t < kSearchers; ++t) {
                    others.emplace_back([&, t, side] {
                        // Bounded: at most this many each, whatever happens.
                        for (int n = 0; n < 100000 && !stop; ++n) {
                            if (side == 2) {
                                const auto until = Clock::now() + std::chrono::milliseconds(5);
                                while (Clock::now() < until) {
                                }
                                continue;
                            }
                            if (!store->search(queries[(t + n) % 5], false, 50)) break;
                            ++done;
                        }
                    });
                }
                if (side > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all under way
                for (int i = 0; i < kWritesPerRound; ++i) {
                    const int64_t id = 2000 + (round * 97 + i * 13) % 500;
                    qm::Document doc{{"id", qm::json::Literal{std::to_string(id)}},
                                     {"listId", qm::json::Literal{std::to_string(1 + id % 20)}},
                                     {"updatedAt", qm::json::Literal{std::to_string(1766000000000LL + i)}},
                                     {"data", qm::json::Object{{"2", "并发写入第 " + std::to_string(i) + " 条报告"}}}};
                    auto t = Clock::now();
                    if (!store->update(qm::Collection::items, doc)) return 1;
                    times[side].push_back(msSince(t));
                }
                stop = true;
                for (auto& th : others) th.join();
                searches += done;
            }
        }
        const double none50 = quantile(times[0], 0.5), busy50 = quantile(times[1], 0.5);
        const double spin50 = quantile(times[2], 0.5);
        std::printf(
            "one-item update under %d searches at once: p50 %.2f ms, p99 %.2f ms; with none: p50 %.2f ms, p99 "
            "%.2f ms (ratio %.2f, target <= 1.5); beside %d spinning threads: p50 %.2f ms (ratio to it %.2f); "
            "%zu searches meanwhile\n",
            kSearchers, busy50, quantile(times[1], 0.99), none50, quantile(times[0], 0.99), busy50 / none50, kSearchers,
            spin50, busy50 / spin50, searches);
        emit("one-item update under 16 searches at once (p50)", busy50, "ms", "the same with no search running", none50,
             "<= 1.5x", busy50 <= 1.5 * none50);
        emit("one-item update under 16 searches at once (p50), beside CPU load alone", busy50, "ms",
             "the same beside 16 spinning threads", spin50, "", -1);
    }

    store->close();
    without->close();
    if (!std::getenv("KEEP")) fs::remove_all(dir);
    return 0;
}
