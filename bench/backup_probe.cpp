// Measurements of snapshots and of the export, beside a running Quillmark:
//
//   backup_probe snapshot <todo.db> <port> <runs>
//     A snapshot of the live database (the store's own takeSnapshot, into a
//     folder of its own), `runs` times, beside a plain copy of todo.db (read,
//     written and synced, as the snapshot is) `runs` times, alternating; and
//     the latency of writes to the server while the snapshots run beside the
//     same writes with no snapshot running, measured just before: once with
//     one writer, then with four at once.
//
//   backup_probe export <port> <runs>
//     GET /api/export alternating with the bulk read GET /api/items/all,
//     `runs` times each, both read in large pieces.
//
// Figures go to stdout, and as JSON lines to the file named by
// QM_BENCH_RESULTS when it is set.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup.h"
#include "bulk_client.h"
#include "figures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void emit(const std::string& figure, double value, const char* unit, const std::string& peer, double peerValue,
          const std::string& target, int met) {
    emitFigure("backup", figure, value, unit, peer, peerValue, target, met);
}

// The plain copy: the file read and written in 1 MiB pieces, then synced.
bool plainCopy(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buf(1 << 20);
    bool ok = in >= 0 && out >= 0;
    for (ssize_t n; ok && (n = read(in, buf.data(), buf.size())) > 0;) ok = write(out, buf.data(), size_t(n)) == n;
    ok = ok && fdatasync(out) == 0;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

// Writers that create items on the server, each with a short pause between
// writes, as several pages in use would; every write's start and latency.
class Writers {
public:
    Writers(int port, int count) {
        for (int w = 0; w < count; ++w) {
            threads_.emplace_back([this, port, w] {
                httplib::Client client("127.0.0.1", port);
                client.set_keep_alive(true);
                // As a browser does: a request's head and body are two sends,
                // and with Nagle the body would wait for the server's delayed
                // acknowledgement of the head, some 40 ms a write.
                client.set_tcp_nodelay(true);
                client.set_read_timeout(30, 0);
                for (int seq = 0; !stop_; ++seq) {
                    const std::string body = "{\"listId\":1,\"data\":{\"1\":\"快照时写入 " + std::to_string(w) + "-" +
                                             std::to_string(seq) + "\"},\"createdAt\":1765000000000}";
                    const auto t = Clock::now();
                    auto r = client.Post("/api/items", body, "application/json");
                    const auto done = Clock::now();
                    {
                        std::lock_guard lock(mu_);
                        if (!r || r->status != 200) ++errors_;
                        writes_.push_back({t, msBetween(t, done)});
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
    }
    ~Writers() { stopAll(); }
    void stopAll() {
        stop_ = true;
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    // Latencies of the writes that started in [from, to).
    std::vector<double> between(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mu_);
        std::vector<double> out;
        for (const auto& w : writes_) {
            if (w.start >= from && w.start < to) out.push_back(w.ms);
        }
        return out;
    }
    long errors() const { return errors_; }

private:
    struct Write {
        Clock::time_point start;
        double ms;
    };
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Write> writes_;
    long errors_ = 0;
    std::vector<std::thread> threads_;
};

struct SnapshotRound {
    std::vector<double> copies, snaps, during, quiet;
    long errors = 0;
};

// `runs` snapshots, each after a plain copy, with `writerCount` writers going
// on; and, first, the same writes with nothing else running, as long as the
// snapshots will take together (guessed from a plain copy, at least 3 s).
bool snapshotRound(const std::string& dbPath, int port, int runs, int writerCount, const fs::path& work,
                   SnapshotRound& out) {
    Writers writers(port, writerCount);
    auto t = Clock::now();
    plainCopy(dbPath, (work / "copy.db").string());
    const double guess = std::max(3000.0, msBetween(t, Clock::now()) * 3 * runs);
    const auto quietFrom = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(guess)));
    const auto quietTo = Clock::now();

    for (int i = 0; i < runs; ++i) {
        t = Clock::now();
        if (!plainCopy(dbPath, (work / "copy.db").string())) {
            std::fprintf(stderr, "the plain copy of %s failed\n", dbPath.c_str());
            return false;
        }
        out.copies.push_back(msBetween(t, Clock::now()));
        const std::string folder = (work / ("snapshots-" + std::to_string(i))).string();
        t = Clock::now();
        auto taken =
            qm::backup::takeSnapshot(dbPath, folder, qm::backup::Kind::beforeImport, qm::backup::localMinute(0));
        const auto end = Clock::now();
        if (!taken.ok()) {
            std::fprintf(stderr, "snapshot failed: %s\n", taken.message().c_str());
            return false;
        }
        out.snaps.push_back(msBetween(t, end));
        const auto w = writers.between(t, end);
        out.during.insert(out.during.end(), w.begin(), w.end());
        fs::remove_all(folder);
    }
    writers.stopAll();
    out.quiet = writers.between(quietFrom, quietTo);
    out.errors = writers.errors();
    return true;
}

int snapshot(const std::string& dbPath, int port, int runs) {
    const fs::path work = fs::temp_directory_path() / ("quillmark-backup-probe-" + std::to_string(getpid()));
    fs::create_directories(work);
    const double fileMb = double(fs::file_size(dbPath)) / (1 << 20);
    // As the server's own snapshots run: below its request threads.
    qm::backup::runInBackground();
    // One writer is the user's page, whose writes follow one another; four
    // at once take turns at the store's one writer, the harder case.
    SnapshotRound one, four;
    const bool ok = snapshotRound(dbPath, port, runs, 1, work, one) && snapshotRound(dbPath, port, runs, 4, work, four);
    fs::remove_all(work);
    if (!ok) return 1;

    std::vector<double> snaps = one.snaps, copies = one.copies;
    snaps.insert(snaps.end(), four.snaps.begin(), four.snaps.end());
    copies.insert(copies.end(), four.copies.begin(), four.copies.end());
    const double snapMs = median(snaps), copyMs = median(copies);
    std::printf("snapshot of the 100,000-item database (%.1f MB), %d runs alternating with a plain copy\n", fileMb,
                runs * 2);
    std::printf("  snapshot median %8.1f ms   plain copy median %.1f ms   ratio %.2f\n", snapMs, copyMs,
                snapMs / copyMs);
    for (const auto& [count, r] : {std::pair<int, const SnapshotRound&>{1, one}, {4, four}}) {
        std::printf(
            "  writes by %d client%s: during snapshots %zu, p50 %.1f ms p99 %.1f ms; without %zu, p50 %.1f ms p99 "
            "%.1f ms; %ld errors\n",
            count, count == 1 ? "" : "s", r.during.size(), percentile(r.during, 50), percentile(r.during, 99),
            r.quiet.size(), percentile(r.quiet, 50), percentile(r.quiet, 99), r.errors);
    }
    emit("snapshot of the 100,000-item database, median", snapMs, "ms", "plain copy of todo.db, median", copyMs, "",
         -1);
    const double p99One = percentile(one.during, 99), p99Four = percentile(four.during, 99);
    emit("write p99 during a snapshot (1 writer)", p99One, "ms", "the same writes with no snapshot",
         percentile(one.quiet, 99), "<= 50 ms", p99One <= 50);
    emit("write p99 during a snapshot (4 writers at once)", p99Four, "ms", "the same writes with no snapshot",
         percentile(four.quiet, 99), "", -1);
    return one.errors + four.errors == 0 ? 0 : 1;
}

int exportRead(int port, int runs) {
    BulkClient client(port);
    Clock::time_point firstByte;
    std::vector<double> exports, bulks;
    size_t exportBytes = 0, bulkBytes = 0;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        exportBytes = client.get("/api/export", firstByte);
        exports.push_back(msBetween(t, Clock::now()));
        t = Clock::now();
        bulkBytes = client.get("/api/items/all", firstByte);
        bulks.push_back(msBetween(t, Clock::now()));
    }
    const double e = mean(exports), b = mean(bulks);
    std::printf("GET /api/export (%zu bytes) alternating with GET /api/items/all (%zu bytes), %d runs each\n",
                exportBytes, bulkBytes, runs);
    std::printf("  export mean %8.1f ms   bulk read mean %.1f ms   ratio %.2f (target <= 1.3)\n", e, b, e / b);
    emit("GET /api/export, 100,000 items: mean", e, "ms", "GET /api/items/all, mean", b, "<= 1.3x bulk read",
         e <= 1.3 * b);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "snapshot") {
        return snapshot(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
    }
    if (args.size() == 3 && args[0] == "export")
        return exportRead(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
    std::fprintf(stderr,
                 "usage: backup_probe snapshot <todo.db> <port> <runs>\n"
                 "       backup_probe export <port> <runs>\n");
    return 2;
}
