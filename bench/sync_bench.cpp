// Sync's own work on incoming changes, in memory (the store's transaction
// around it is not here): a computer holding 10,000 items applies a change
// file of 1,000 item edits made on another computer.
//
//   apply: reading the file's JSON into a batch and applying it to the
//   replicas, then making the 1,000 documents the store would write; beside
//   it, the floor of any apply of that file: parsing its text and replacing
//   1,000 documents of a map by the parsed values.
//   merge cost per change: applyOp alone, per change, beside a plain
//   overwrite of one document.
// Target: 1,000 incoming changes applied <= 200 ms (the whole apply,
// store included; this is the part before the store). With QM_BENCH_RESULTS
// naming a file, one JSON line per figure is appended.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "figures.h"
#include "json.h"
#include "state.h"

namespace {

using Clock = std::chrono::steady_clock;
using qm::json::Object;
using qm::sync::Batch;
using qm::sync::SyncState;
constexpr int kItems = 10000;
constexpr int kChanges = 1000;
constexpr int kRuns = 7;
constexpr int64_t kNow = 1766041234567;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

Object item(int64_t list, int n) {
    Object data;
    for (int f = 1; f <= 6; ++f) data[std::to_string(f)] = "值 " + std::to_string(n * 7 + f);
    return Object{{"listId", list}, {"createdAt", kNow + n}, {"updatedAt", kNow + n}, {"data", std::move(data)}};
}

}  // namespace

int run() {
    SyncState home(0x1111, 1), work(0x2222, 2);
    const int64_t list = home.newId();
    home.localChange("lists", list, Object{{"name", "清单"}, {"order", 1}}, kNow);
    std::vector<int64_t> ids;
    for (int n = 0; n < kItems; ++n) {
        ids.push_back(home.newId());
        home.localChange("items", ids.back(), item(list, n), kNow);
    }
    const auto seed = home.outgoing();
    home.written(seed.back().origin.seq);
    for (const Batch& b : seed) work.applyBatch(b);
    const qm::sync::Snapshot workBefore = work.snapshot();

    // 1,000 edits of one value each, spread over the items.
    const std::vector<Object> shown = home.visible("items");
    for (int n = 0; n < kChanges; ++n) {
        const int64_t id = ids[static_cast<size_t>(n) * (kItems / kChanges)];
        Object doc = shown.at(static_cast<size_t>(n) * (kItems / kChanges));
        doc["data"].as<Object>()["3"] = "改过 " + std::to_string(n);
        doc["updatedAt"] = kNow + 1000 + n;
        home.localChange("items", id, doc, kNow + 1000 + n);
    }
    const Batch edits = home.outgoing().front();
    const std::string fileText = qm::json::toText(qm::sync::toJson(edits));

    std::vector<double> applyMs, floorMs, opUs, overwriteUs;
    std::map<int64_t, Object> plain;
    for (int64_t id : ids) plain[id] = item(list, 0);
    for (int run = 0; run < kRuns; ++run) {
        SyncState fresh(0x2222, 2);
        fresh.mergeSnapshot(workBefore);

        auto t = Clock::now();
        auto batch = qm::sync::batchFromJson(*qm::json::parseAll(fileText));
        std::vector<Object> docs;
        docs.reserve(kChanges);
        for (const auto& [key, effect] : fresh.applyBatch(*batch))
            docs.push_back(qm::sync::materialize(fresh.replicas().at(key)));
        applyMs.push_back(msSince(t));

        t = Clock::now();
        auto parsed = qm::json::parseAll(fileText);
        size_t k = 0;
        for (const auto& change : parsed->as<Object>().at("changes").as<qm::json::Array>()) {
            plain[ids[k++ * (kItems / kChanges)]] = change.as<Object>();
        }
        floorMs.push_back(msSince(t));

        // applyOp alone, on a third copy.
        SyncState other(0x2222, 2);
        other.mergeSnapshot(workBefore);
        auto seen = std::make_shared<const qm::sync::Positions>(batch->seen);
        std::map<qm::sync::DocKey, qm::sync::Replica> replicas = other.replicas();
        t = Clock::now();
        for (const auto& op : batch->ops) qm::sync::applyOp(replicas[{op.coll, op.id}], op, batch->origin, seen);
        opUs.push_back(msSince(t) * 1000.0 / kChanges);
        t = Clock::now();
        for (const auto& op : batch->ops) plain[op.id] = item(list, 1);
        overwriteUs.push_back(msSince(t) * 1000.0 / kChanges);
        if (docs.size() != kChanges) {
            std::fprintf(stderr, "applied %zu documents, expected %d\n", docs.size(), kChanges);
            return 1;
        }
    }
    const double apply = percentile(applyMs, 50), floor = percentile(floorMs, 50);
    const double op = percentile(opUs, 50), overwrite = percentile(overwriteUs, 50);
    std::printf(
        "1,000 incoming changes (file %zu bytes) on %d items: %.2f ms; floor (parse + replace) %.2f ms (%.2fx)\n",
        fileText.size(), kItems, apply, floor, apply / floor);
    std::printf("merge cost per change: %.2f us; a plain overwrite of one document %.2f us (%.2fx)\n", op, overwrite,
                op / overwrite);
    emitFigure("sync", "1,000 incoming changes applied in memory", apply, "ms", "parse + replace", floor, "<= 200 ms",
               apply <= 200 ? 1 : 0);
    emitFigure("sync", "merge cost per change", op, "us", "plain overwrite", overwrite, "", -1);
    return 0;
}

// A failure to allocate or to write is a bench that did not run, not a crash.
int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync_bench: %s\n", e.what());
        return 1;
    }
}
