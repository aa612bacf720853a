// Measurements of a running Quillmark server that need more than wrk:
//
//   server_probe bulk <todo.db> <port> <pid> <runs>
//     The bulk read GET /api/items/all beside the SQLite scan floor on the
//     same file. The first request is timed alone (the caller starts the
//     server fresh for it); then `runs` floor scans and `runs` requests
//     alternate, so both see the same machine. Also the server's peak
//     resident memory over these reads and its CPU time per read. The answer
//     is read in large pieces, so that the client's reading costs little.
//
//   server_probe mix <port> <clients> <seconds>
//     Keep-alive clients, each mixing reads (items of a list, lists) with item
//     creates, replaces and deletes; read and write latencies apart.
//
// Figures go to stdout, and as JSON lines to the file named by
// QM_BENCH_RESULTS when it is set.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bulk_client.h"
#include "figures.h"
#include "floor_scan.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void emit(const std::string& figure, double value, const char* unit, const std::string& peer, double peerValue,
          const std::string& target, int met) {
    emitFigure("server", figure, value, unit, peer, peerValue, target, met);
}

// --- bulk ------------------------------------------------------------------------

// CPU time of every thread of process `pid` so far, in ms.
double processCpuMs(int pid) {
    double ns = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e6;
}

double threadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when absent.
double statusKb(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Minor page faults of process `pid` so far.
double minorFaults(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 10 && fields >> field; ++i) {
    }
    return std::atof(field.c_str());  // field 10: minflt
}

// Restarts the peak (VmHWM) at the current resident size.
bool resetPeak(int pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

int bulk(const std::string& dbPath, int port, int pid, int runs) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "open %s: %s\n", dbPath.c_str(), sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_exec(db, "PRAGMA busy_timeout=5000", nullptr, nullptr, nullptr);
    // The floor: what the engine does to hand out every row's text, each byte
    // touched once, on a connection as the store opens it.
    uint64_t checksum = 0;
    auto scan = [&] { floorScan(db, checksum); };

    BulkClient client(port);
    size_t bytes = 0;
    // When the answer's first bytes arrived: the server's work before it sends
    // (read, check, copy) apart from the transfer.
    Clock::time_point firstByte;
    auto get = [&] { bytes = client.get("/api/items/all", firstByte); };

    const bool peakReset = resetPeak(pid);
    const double rssBefore = statusKb(pid, "VmRSS") / 1024;
    double cpu = processCpuMs(pid), faults = minorFaults(pid);
    auto t = Clock::now();
    get();
    const double first = msSince(t);
    const double firstWait = std::chrono::duration<double, std::milli>(firstByte - t).count();
    const double firstCpu = processCpuMs(pid) - cpu, firstFaults = minorFaults(pid) - faults;

    std::vector<double> ours, floor, floorCpu, waits;
    const double cpuBefore = processCpuMs(pid), faultsBefore = minorFaults(pid);
    for (int i = 0; i < runs; ++i) {
        const double c = threadCpuMs();
        t = Clock::now();
        scan();
        floor.push_back(msSince(t));
        floorCpu.push_back(threadCpuMs() - c);
        t = Clock::now();
        get();
        ours.push_back(msSince(t));
        waits.push_back(std::chrono::duration<double, std::milli>(firstByte - t).count());
    }
    const double ourCpu = (processCpuMs(pid) - cpuBefore) / runs;
    const double ourFaults = (minorFaults(pid) - faultsBefore) / runs;
    const double peak = statusKb(pid, "VmHWM") / 1024;
    sqlite3_close(db);

    const double oursMean = mean(ours), floorMean = mean(floor);
    const double oursMin = *std::min_element(ours.begin(), ours.end());
    const double floorMin = *std::min_element(floor.begin(), floor.end());
    const double answerMb = double(bytes) / (1 << 20);
    std::printf("bulk read GET /api/items/all (%zu bytes), %d runs alternating with the floor scan (checksum %llu)\n",
                bytes, runs, static_cast<unsigned long long>(checksum % 1000));
    std::printf("  first read after start %8.1f ms   floor mean %.1f ms   ratio %.2f (target <= 2.0)\n", first,
                floorMean, first / floorMean);
    std::printf("  mean                   %8.1f ms   floor mean %.1f ms   ratio %.2f (target <= 1.3)\n", oursMean,
                floorMean, oursMean / floorMean);
    std::printf("  fastest                %8.1f ms   floor best %.1f ms   ratio %.2f\n", oursMin, floorMin,
                oursMin / floorMin);
    std::printf("  of which before the first byte: %.1f ms (mean; first read %.1f ms), transfer %.1f ms\n", mean(waits),
                firstWait, oursMean - mean(waits));
    std::printf("  CPU per read           %8.1f ms   floor CPU  %.1f ms   ratio %.2f (server, all threads)\n", ourCpu,
                mean(floorCpu), ourCpu / mean(floorCpu));
    std::printf("  first read: CPU %.1f ms, %.0f page faults; later reads %.0f page faults each\n", firstCpu,
                firstFaults, ourFaults);
    std::printf("  resident memory: %.1f MB before, peak %.1f MB during the reads%s\n", rssBefore, peak,
                peakReset ? "" : " (peak since start: clear_refs refused)");

    emit("GET /api/items/all, 100,000 items: mean", oursMean, "ms", "SQLite scan floor, mean", floorMean,
         "<= 1.3x floor", oursMean <= 1.3 * floorMean);
    emit("GET /api/items/all: fastest", oursMin, "ms", "SQLite scan floor, fastest", floorMin, "", -1);
    emit("GET /api/items/all: first read after start", first, "ms", "SQLite scan floor, mean", floorMean, "<= 2x floor",
         first <= 2 * floorMean);
    emit("GET /api/items/all: time to the first byte, mean", mean(waits), "ms", "SQLite scan floor, mean", floorMean,
         "", -1);
    emit("GET /api/items/all: server CPU, first read", firstCpu, "ms", "SQLite scan floor, CPU", mean(floorCpu), "",
         -1);
    emit("GET /api/items/all: server CPU per read", ourCpu, "ms", "SQLite scan floor, CPU", mean(floorCpu), "", -1);
    emit("GET /api/items/all: peak resident memory", peak, "MB", "the answer's size", answerMb, "", -1);
    return 0;
}

// --- mix -------------------------------------------------------------------------

int mix(int port, int clients, double seconds) {
    const int64_t lists[] = {1, 2, 3};
    std::mutex mu;
    std::vector<double> reads, writes;
    std::atomic<long> errors{0};
    std::string firstError;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(30, 0);
            // As a browser does: with Nagle a write's body would wait for the
            // server's delayed acknowledgement of its head.
            client.set_tcp_nodelay(true);
            std::mt19937 rng(static_cast<unsigned>(c * 7919 + 1));
            std::vector<int64_t> ids;
            std::vector<double> myReads, myWrites;
            int seq = 0;
            auto fail = [&](const std::string& what, const httplib::Result& r) {
                ++errors;
                std::lock_guard lock(mu);
                if (firstError.empty())
                    firstError = what + ": " + (r ? std::to_string(r->status) + " " + r->body : "no answer");
            };
            while (Clock::now() < end) {
                const int roll = static_cast<int>(rng() % 100);
                const int64_t listId = lists[rng() % 3];
                const auto t = Clock::now();
                if (roll < 50) {
                    const std::string target =
                        roll < 40 ? "/api/items?listId=" + std::to_string(listId) : std::string("/api/lists");
                    auto r = client.Get(target);
                    myReads.push_back(msSince(t));
                    if (!r || r->status != 200) fail("GET " + target, r);
                    continue;
                }
                const std::string body = "{\"listId\":" + std::to_string(listId) +
                                         ",\"createdAt\":1765000000000,\"updatedAt\":1765000000000,\"data\":{\"1\":"
                                         "\"负载 " +
                                         std::to_string(c) + "-" + std::to_string(++seq) +
                                         "\",\"3\":\"进行中\",\"5\":[\"设计\"]}}";
                if (roll < 75 || ids.empty()) {
                    auto r = client.Post("/api/items", body, "application/json");
                    myWrites.push_back(msSince(t));
                    if (!r || r->status != 200) {
                        fail("POST", r);
                        continue;
                    }
                    const size_t at = r->body.rfind("\"id\":");
                    if (at != std::string::npos) ids.push_back(std::atoll(r->body.c_str() + at + 5));
                } else if (roll < 90) {
                    const int64_t id = ids[rng() % ids.size()];
                    auto r = client.Put("/api/items/" + std::to_string(id), body, "application/json");
                    myWrites.push_back(msSince(t));
                    if (!r || r->status != 200) fail("PUT", r);
                } else {
                    const size_t at = rng() % ids.size();
                    auto r = client.Delete("/api/items/" + std::to_string(ids[at]));
                    myWrites.push_back(msSince(t));
                    if (!r || r->status != 200) fail("DELETE", r);
                    ids.erase(ids.begin() + static_cast<long>(at));
                }
            }
            std::lock_guard lock(mu);
            reads.insert(reads.end(), myReads.begin(), myReads.end());
            writes.insert(writes.end(), myWrites.begin(), myWrites.end());
        });
    }
    for (auto& t : threads) t.join();
    const double readP99 = percentile(reads, 99), writeP99 = percentile(writes, 99);
    std::printf(
        "mixed load, %d keep-alive clients for %.0f s: %zu reads p50 %.1f ms p99 %.1f ms; %zu writes p50 %.1f "
        "ms p99 %.1f ms; %ld errors%s%s\n",
        clients, seconds, reads.size(), percentile(reads, 50), readP99, writes.size(), percentile(writes, 50), writeP99,
        errors.load(), firstError.empty() ? "" : ", first: ", firstError.c_str());
    const std::string label = std::to_string(clients) + "-client load";
    emit("write p99 under the " + label, writeP99, "ms", "", -1, "<= 50 ms", writeP99 <= 50);
    emit("read p99 under the " + label, readP99, "ms", "", -1, "<= 20 ms", readP99 <= 20);
    emit("errors under the " + label, double(errors.load()), "x", "", -1, "= 0", errors.load() == 0);
    return errors.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "bulk") {
        return bulk(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
    }
    if (args.size() == 4 && args[0] == "mix") {
        return mix(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), std::atof(args[3].c_str()));
    }
    std::fprintf(stderr,
                 "usage: server_probe bulk <todo.db> <port> <pid> <runs>\n"
                 "       server_probe mix <port> <clients> <seconds>\n");
    return 2;
}
