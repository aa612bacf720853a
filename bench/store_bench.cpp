// Store benchmark: how far the store's bulk read and single-document update
// stay from what the engine itself can do on the same file.
//
//   bulk read: queryAll(items) plus the response text, against a prepared
//              "SELECT id, data FROM items" scan that touches every byte;
//   update:    Store::update of one item, against a raw single-statement
//              UPDATE commit;
//   feed:      Store::update on a copy of the file that carries the change
//              feed (its triggers), with the views' index and the search
//              index built on it, against the same update on a copy with no
//              feed and no derived index, through enough updates to prune
//              the feed several times.
// Prints the figures and their ratios. Targets: bulk <= 2.0, update <= 1.3,
// feed <= 1.1.
// With QM_BENCH_RESULTS naming a file, one JSON line per figure is appended.
#include <sqlite3.h>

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
constexpr int kItems = 100000;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// An item of about 300 bytes in its stored text form.
qm::Document sampleItem(int i) {
    qm::json::Object data{{"1", "事项 " + std::to_string(i) + " 的名称，写得稍长一些"},
                          {"2", qm::json::Literal{std::to_string(1765000000000LL + i)}},
                          {"3", "进行中"},
                          {"4", qm::json::Array{qm::json::Object{{"at", qm::json::Literal{"1765000000000"}},
                                                                 {"text", "已与产品确认需求范围，等待评审"}}}},
                          {"5", qm::json::Array{"设计", "前端"}}};
    return {{"listId", qm::json::Literal{std::to_string(1 + i % 20)}},
            {"createdAt", qm::json::Literal{std::to_string(1765000000000LL - i)}},
            {"updatedAt", qm::json::Literal{std::to_string(1765000000000LL - i)}},
            {"data", std::move(data)}};
}

void fill(const std::string& path) {
    sqlite3* db;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "INSERT INTO items (listId, data) VALUES (?, ?)", -1, &s, nullptr);
    size_t bytes = 0;
    for (int i = 0; i < kItems; ++i) {
        const std::string text = qm::json::toText(sampleItem(i));
        bytes += text.size();
        sqlite3_bind_int64(s, 1, 1 + i % 20);
        sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::printf("filled %d items, %.0f bytes each on average\n", kItems, double(bytes) / kItems);
}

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

template <class F>
double bestOf(int runs, F f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        f();
        best = std::min(best, msSince(t));
    }
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quillmark-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "todo.db").string();

    auto store = qm::Store::openStore(path);
    if (!store) {
        std::fprintf(stderr, "open: %s\n", store.message().c_str());
        return 1;
    }
    fill(path);

    size_t outBytes = 0;
    auto ourRead = [&] {
        auto docs = (*store)->queryAll(qm::Collection::items);
        if (!docs) std::abort();
        std::string body = docs->takeArrayText();
        body += '\n';
        outBytes = body.size();
    };

    sqlite3* raw;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    uint64_t checksum = 0;
    auto scan = [&] { floorScan(raw, checksum); };
    // The first read has no size hint yet and grows its buffer as it goes.
    const double first = bestOf(1, ourRead);
    // Interleaved, best of each, so both see the same machine.
    double ours = 1e300, floor = 1e300;
    for (int i = 0; i < 7; ++i) {
        ours = std::min(ours, bestOf(1, ourRead));
        floor = std::min(floor, bestOf(1, scan));
    }
    std::printf(
        "bulk read of %d items: queryAll + text %.1f ms (%zu bytes out), floor scan %.1f ms "
        "(checksum %llu), ratio %.2f (target <= 2.0)\n",
        kItems, ours, outBytes, floor, static_cast<unsigned long long>(checksum % 1000), ours / floor);
    std::printf("first bulk read, before the store knows the result's size: %.1f ms, ratio %.2f\n", first,
                first / floor);
    emit("store: queryAll of 100,000 items and its text, in process (fastest)", ours, "SQLite scan floor, fastest",
         floor, "<= 2x floor", ours <= 2 * floor);

    // Update latency, interleaved so both see the same disk conditions.
    constexpr int kUpdates = 200;
    qm::Document doc = sampleItem(7);
    doc["id"] = qm::json::Literal{"8"};
    const std::string text = qm::json::toText(doc);
    sqlite3_stmt* upd;
    sqlite3_prepare_v2(raw, "UPDATE items SET listId=?, data=? WHERE id=?", -1, &upd, nullptr);
    std::vector<double> storeTimes, rawTimes;
    for (int i = 0; i < kUpdates; ++i) {
        auto t = Clock::now();
        if (!(*store)->update(qm::Collection::items, doc)) std::abort();
        storeTimes.push_back(msSince(t));

        t = Clock::now();
        sqlite3_bind_int64(upd, 1, 8);
        sqlite3_bind_text(upd, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_bind_int64(upd, 3, 9);
        if (sqlite3_step(upd) != SQLITE_DONE) std::abort();
        sqlite3_reset(upd);
        rawTimes.push_back(msSince(t));
    }
    sqlite3_finalize(upd);
    sqlite3_close(raw);
    const double ms = median(storeTimes), rawMs = median(rawTimes);
    std::printf(
        "update of one item: store %.3f ms, raw UPDATE %.3f ms (medians of %d), ratio %.2f "
        "(target <= 1.3)\n",
        ms, rawMs, kUpdates, ms / rawMs);
    emit("one-item update (median)", ms, "raw UPDATE commit", rawMs, "<= 1.3x raw", ms <= 1.3 * rawMs);
    (*store)->close();

    // The same update on two copies of the file, interleaved: one with the
    // change feed and its two readers in memory, one with neither (its feed
    // triggers dropped); 6,000 each, so that the feed is pruned five times.
    const std::string plainPath = (dir / "plain.db").string(), fedPath = (dir / "fed.db").string();
    fs::copy_file(path, plainPath);
    fs::copy_file(path, fedPath);
    auto plain = qm::Store::openStore(plainPath);
    auto fed = qm::Store::openStore(fedPath);
    if (!plain || !fed || !qm::countViews(**fed, 1765000000000) || !(*fed)->search("事项", false, 10)) {
        std::fprintf(stderr, "the copies for the feed did not open\n");
        return 1;
    }
    sqlite3* plainRaw;
    sqlite3_open(plainPath.c_str(), &plainRaw);
    sqlite3_exec(plainRaw, "PRAGMA busy_timeout=5000", nullptr, nullptr, nullptr);
    std::string drops;
    sqlite3_exec(
        plainRaw, "SELECT name FROM sqlite_master WHERE type='trigger'",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += std::string("DROP TRIGGER ") + values[0] + ";";
            return 0;
        },
        &drops, nullptr);
    if (drops.empty() || sqlite3_exec(plainRaw, drops.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "the plain copy kept its triggers\n");
        return 1;
    }
    sqlite3_close(plainRaw);
    const int64_t plainHead = (*plain)->feedHead();
    constexpr int kFed = 6000;
    std::vector<double> plainTimes, fedTimes;
    for (int i = 0; i < kFed; ++i) {
        for (auto& [s, times] : {std::pair{plain->get(), &plainTimes}, {fed->get(), &fedTimes}}) {
            const auto t = Clock::now();
            if (!s->update(qm::Collection::items, doc)) std::abort();
            times->push_back(msSince(t));
        }
    }
    // Both readers still follow the feed, now past its pruning.
    if (!qm::countViews(**fed, 1765000000000) || !(*fed)->search("事项", false, 10) ||
        (*plain)->feedHead() != plainHead) {
        std::fprintf(stderr, "the feed's readers failed after the updates\n");
        return 1;
    }
    const double plainMs = median(plainTimes), fedMs = median(fedTimes);
    std::printf(
        "update of one item with the change feed and its readers: %.3f ms, with no feed nor derived index %.3f ms "
        "(medians of %d), ratio %.2f (target <= 1.1)\n",
        fedMs, plainMs, kFed, fedMs / plainMs);
    emit("one-item update with the change feed (median)", fedMs, "the same update with no derived index", plainMs,
         "<= 1.1x", fedMs <= 1.1 * plainMs);
    (*plain)->close();
    (*fed)->close();
    if (!std::getenv("KEEP")) fs::remove_all(dir);
    else std::printf("kept %s\n", path.c_str());
    return 0;
}
