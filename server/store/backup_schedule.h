// The daily snapshots of a running Quillmark, and the check of its database
// at start, on a thread of their own so that serving never waits for them.
//
// Each occasion (at start, then a day after the newest daily snapshot, or a
// day after the occasion when none was due):
//  1. at the first one, unfinished snapshots left by a crash are removed;
//  2. PRAGMA quick_check of the live database; when it fails the user is
//     told once, with the newest snapshot that passes the check and the
//     command that restores it, and no snapshot is taken (a damaged file must
//     not push good snapshots out);
//  3. otherwise the daily snapshot is taken if due (backup.h: skipped when
//     the data have not changed since the newest one). A failure is told
//     once, until a snapshot succeeds again, and tried again next time;
//     nothing of it ever stops the server. Rows whose stored text cannot be
//     read, and snapshots named later than now, are told once each (until
//     they are gone).
//
// The wait for the next occasion is watched on the wall clock (which keeps
// counting while the computer sleeps) in short slices, so that a clock set
// back is noticed at once rather than after the days it went back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "backup_names.h"

namespace qm::backup {

class SnapshotCare {
public:
    // `report` tells the user one message (it may be called from the care's
    // thread). `restoreCommand` is the start of the command line that
    // restores a snapshot, for example "\"C:\\Quillmark\\quillmark.exe\" -restore";
    // the snapshot's quoted path follows it in the message.
    SnapshotCare(std::string dbPath, std::string folder, std::function<void(const std::string&)> report,
                 std::string restoreCommand);
    ~SnapshotCare();  // stop()
    SnapshotCare(const SnapshotCare&) = delete;
    SnapshotCare& operator=(const SnapshotCare&) = delete;

    // One occasion at local time `now`, as above; gives the minutes until the
    // next one.
    int64_t occasion(const Minute& now);

    // Runs occasions on the care's thread, the first after `firstDelay`,
    // until stop().
    void start(std::chrono::milliseconds firstDelay);
    // Before start(): the wall clock (epoch milliseconds) and the slice of
    // the wait, for a test.
    void useClock(std::function<int64_t()> wallMillis, std::chrono::milliseconds slice);
    // Ends the thread; a snapshot being copied is abandoned (its unfinished
    // file removed). Safe to call twice.
    void stop();

private:
    void run(std::chrono::milliseconds firstDelay);

    const std::string dbPath_, folder_, restoreCommand_;
    const std::function<void(const std::string&)> report_;
    bool first_ = true;
    bool damageTold_ = false;
    bool failureTold_ = false;
    bool unreadableTold_ = false;
    bool futureTold_ = false;
    std::function<int64_t()> wallMillis_;
    std::chrono::milliseconds slice_{std::chrono::minutes(10)};

    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace qm::backup
