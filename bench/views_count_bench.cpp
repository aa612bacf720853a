// The system views' counts in process, the server's whole work for
// GET /api/views/counts: 100,000 items in 20 lists, placed around today as
// bench/client/views_bench.js places them.
//
//   countViews, median of several calls, beside the SQLite scan of every
//   item row (the floor of any answer that reads the items), in the same run;
//   the same after one item was written before each call.
// Target: <= 30 ms. With QM_BENCH_RESULTS naming a file, one JSON line per
// figure is appended.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "floor_scan.h"
#include "json.h"
#include "store.h"
#include "views.h"

namespace {

using Clock = std::chrono::steady_clock;
using qm::json::Array;
using qm::json::Literal;
using qm::json::Object;
constexpr int kItems = 100000;
constexpr int kLists = 20;
// Milliseconds in a day: 24 * 3600 * 1000. Every time in the sample items is a millisecond value
// offset from the start of today by this.
constexpr int64_t kDay = 86400000;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes its samples by value, so sorting leaves the caller's vector as it was. An even count
// yields the upper of the two middle values; an empty vector is not allowed, as the index would
// read past the end.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Deterministic, so every run stores the same items.
struct Lcg {
    uint32_t s;
    // The state wraps modulo 2^32 by unsigned arithmetic, and dividing by 2^32 gives a value from
    // 0 up to but not including 1. Each call advances the state, so the order of the draws is part
    // of the data.
    double next() {
        s = s * 1664525u + 1013904223u;
        return s / 4294967296.0;
    }
};

// Field ids of list l (1-based): 7 fields each, in the order the page makes them.
int64_t fieldId(int l, int k) { return int64_t(l - 1) * 7 + k; }

// Item n: a tenth due today, a twentieth tomorrow, the rest over three months
// around today; a fifth completed, some of them today.
Object makeItem(int n, int64_t today) {
    // Seeded from n alone, so an item does not depend on those made before it, and main can make
    // item 7 again with the same content.
    Lcg rnd{uint32_t(n + 1) * 2654435761u};
    const int l = 1 + n % kLists;
    const double r = rnd.next();
    Object data{{std::to_string(fieldId(l, 2)),
                 "事项 " + std::to_string(n) + "：整理第 " + std::to_string(n % 97) + " 周的材料并提交"}};
    // One draw decides both whether there is a due date and where it falls: below 0.10 today,
    // below 0.15 tomorrow, below 0.95 spread out, and the remaining twentieth gets none. The
    // spread is cut to whole days before the multiplication: a draw of 0.25 gives -22.5, so 22
    // days before today.
    if (r < 0.95) {
        int64_t due = r < 0.10   ? today + int64_t(rnd.next() * kDay)
                      : r < 0.15 ? today + kDay + int64_t(rnd.next() * kDay)
                                 : today + int64_t((rnd.next() - 0.5) * 90) * kDay;
        data[std::to_string(fieldId(l, 5))] = Literal{std::to_string(due)};
    }
    const bool done = rnd.next() < 0.2;
    // The second draw happens only for completed items, so changing this condition shifts the
    // later draws too. A tenth of the completed items are touched within the first eight hours of
    // today, the others 1 to 30 whole days earlier.
    const int64_t touched = done && rnd.next() < 0.1 ? today + int64_t(rnd.next() * 8 * 3600000)
                                                     : today - (1 + int64_t(rnd.next() * 30)) * kDay;
    data[std::to_string(fieldId(l, 3))] = done ? "已完成" : (rnd.next() < 0.5 ? "未开始" : "进行中");
    data[std::to_string(fieldId(l, 4))] = std::string(n % 4 == 0 ? "0 紧急" : "2 中");
    if (n % 3 == 0) data[std::to_string(fieldId(l, 6))] = "需要与同事确认细节";
    if (n % 5 == 0)
        data[std::to_string(fieldId(l, 7))] =
            Array{Object{{"at", Literal{std::to_string(touched)}}, {"text", "已完成初稿，等待评审"}}};
    // Creation lies about 100 days back, one millisecond apart per item, and so always before the
    // last update, which is at most 30 days back.
    return {{"listId", Literal{std::to_string(l)}},
            {"data", std::move(data)},
            {"createdAt", Literal{std::to_string(today - 100 * kDay + n)}},
            {"updatedAt", Literal{std::to_string(touched)}}};
}

// The strings go into the JSON unescaped, so they must hold no quotes or backslashes, and the line
// must fit the buffer or it loses its closing brace and newline.
void emit(const char* figure, double value, const char* peer, double peerValue, const char* target, bool met) {
    const char* file = std::getenv("QM_BENCH_RESULTS");
    if (!file) return;
    char line[512];
    std::snprintf(line, sizeof line,
                  "{\"group\":\"server\",\"figure\":\"%s\",\"value\":%.4f,\"unit\":\"ms\",\"peer\":\"%s\","
                  "\"peerValue\":%.4f,\"target\":\"%s\",\"met\":%s}\n",
                  figure, value, peer, peerValue, target, met ? "true" : "false");
    std::ofstream(file, std::ios::app) << line;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("quillmark-views-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "todo.db").string();
    auto opened = qm::Store::openStore(path);
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.message().c_str());
        return 1;
    }
    qm::Store& store = **opened;

    const int64_t now = qm::nowMillis();
    const int64_t today = qm::localDays(now).today();
    // Row k - 1 describes field k of every list, so the order must match the ids makeItem writes
    // to: the date in the fifth row is the field that receives the due time.
    static const char* kFields[7][2] = {{"编号", "auto-number"}, {"事项名称", "text"}, {"状态", "single-select"},
                                        {"优先级", "priority"},  {"截止日期", "date"}, {"备注", "text"},
                                        {"进展", "progress"}};
    // The first insert that fails ends the fill, and its status comes back through filled.
    qm::Status filled = store.replaceContents([&](qm::Store::Refill& r) -> qm::Status {
        for (int l = 1; l <= kLists; ++l) {
            if (auto s = r.insert(qm::Collection::lists, l, {{"name", "清单 " + std::to_string(l)}}); !s) return s;
            for (int k = 1; k <= 7; ++k) {
                Object f{{"listId", int64_t(l)}, {"name", kFields[k - 1][0]}, {"type", kFields[k - 1][1]}};
                if (auto s = r.insert(qm::Collection::fields, fieldId(l, k), f); !s) return s;
            }
        }
        for (int n = 0; n < kItems; ++n) {
            // Ids start at 1, so item n is stored under id n + 1.
            if (auto s = r.insert(qm::Collection::items, n + 1, makeItem(n, today)); !s) return s;
        }
        return {};
    });
    if (!filled) {
        std::fprintf(stderr, "fill: %s\n", filled.message().c_str());
        return 1;
    }

    // A second connection to the same file, so the floor is measured without the store's own code.
    sqlite3* raw;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA busy_timeout=5000;", nullptr, nullptr, nullptr);
    uint64_t checksum = 0;

    qm::ViewCounts counts;
    auto count = [&] {
        auto c = qm::countViews(store, qm::nowMillis());
        if (!c) {
            std::fprintf(stderr, "countViews: %s\n", c.message().c_str());
            std::exit(1);
        }
        counts = *c;
    };
    // Timed apart from the loop, so the cost of the first call stays out of the median.
    auto t = Clock::now();
    count();
    const double first = msSince(t);

    // Interleaved, so both see the same machine.
    std::vector<double> ours, floor, afterWrite;
    // Item 7 is the row with id 8. It is written back with the content it already has, so the
    // counts stay the same throughout.
    qm::Document touched = makeItem(7, today);
    touched["id"] = int64_t(8);
    for (int i = 0; i < 15; ++i) {
        t = Clock::now();
        count();
        ours.push_back(msSince(t));
        t = Clock::now();
        floorScan(raw, checksum);
        floor.push_back(msSince(t));
        // Written between two timings, so the write itself is in neither figure. The count after
        // it also takes in the change before the next round, which leaves the first count of each
        // round with no new write to handle.
        if (!store.update(qm::Collection::items, touched)) return 1;
        t = Clock::now();
        count();
        afterWrite.push_back(msSince(t));
    }
    sqlite3_close(raw);
    const double ms = median(ours), floorMs = median(floor), afterMs = median(afterWrite);
    std::printf("views counts over %d items in %d lists: upcoming %lld, overdue %lld, today %lld\n", kItems, kLists,
                (long long)counts.upcoming, (long long)counts.overdue, (long long)counts.today);
    std::printf(
        "countViews: first %.1f ms, median %.1f ms, after one write %.1f ms; SQLite scan floor %.1f ms "
        "(checksum %llu); target <= 30 ms\n",
        first, ms, afterMs, floorMs, static_cast<unsigned long long>(checksum % 1000));
    emit("views counts over 100,000 items, in process (median)", ms, "SQLite scan of the items", floorMs, "<= 30 ms",
         ms <= 30);
    emit("views counts over 100,000 items after one item write (median)", afterMs, "SQLite scan of the items", floorMs,
         "<= 30 ms", afterMs <= 30);

    store.close();
    fs::remove_all(dir);
    return 0;
}
