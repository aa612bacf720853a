/*
 * Runs the daily care of the database on one thread and turns what it finds into messages. run()
 * sleeps in slices until the time is reached, calls occasion(), and waits for as many minutes as
 * that returns. The plain members, among them the "told" flags, have no lock, so occasion() must
 * not be called directly while the thread runs. Only `stopping_` is shared with stop(), which uses
 * it both to end the wait and to cancel a copy in progress.
 */
#include "backup_schedule.h"

#include <algorithm>

#include "backup.h"
#include "store.h"

namespace qm::backup {

namespace {

constexpr int64_t kDayMinutes = int64_t{24} * 60;
// A wall clock that goes back by more than this between two looks was set
// back (small steps are the time service's corrections).
constexpr int64_t kSetBackMillis = int64_t{60} * 1000;

std::string baseName(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

SnapshotCare::SnapshotCare(std::string dbPath, std::string folder, std::function<void(const std::string&)> report,
                           std::string restoreCommand)
    : dbPath_(std::move(dbPath)),
      folder_(std::move(folder)),
      restoreCommand_(std::move(restoreCommand)),
      report_(std::move(report)),
      wallMillis_(nowMillis) {}

SnapshotCare::~SnapshotCare() { stop(); }

int64_t SnapshotCare::occasion(const Minute& now) {
    if (first_) {
        first_ = false;
        removeLeftovers(folder_);
    }

    auto verdict = quickCheck(dbPath_);
    if (!verdict || *verdict != "ok") {
        // Set at the first report and cleared by a passing check, so damage that returns after a
        // repair is told again.
        if (!damageTold_) {
            damageTold_ = true;
            std::string text = "数据库文件已损坏: " + dbPath_ + " (" + (verdict ? *verdict : verdict.message()) + ")\n";
            const std::string good = newestGoodSnapshot(folder_);
            if (good.empty()) {
                text += "没有找到可用于恢复的完好快照 (" + folder_ + ")。";
            } else {
                text += "最近的完好快照: " + baseName(good) + "\n恢复方法: 退出 Quillmark，然后运行\n" +
                        restoreCommand_ + " \"" + good + "\"";
            }
            report_(text);
        }
        return kDayMinutes;
    }
    damageTold_ = false;

    // Rows the page and the export pass over: the file holds them as they
    // are, for whoever mends them, and snapshots keep them too.
    auto unreadable = unreadableRows(dbPath_);
    if (unreadable && !unreadable->empty()) {
        if (!unreadableTold_) {
            unreadableTold_ = true;
            std::string text = "数据库文件已损坏: " + dbPath_ + " 中有 " + std::to_string(unreadable->size()) +
                               " 行数据无法读取（页面和导出会跳过它们，文件中仍保留原样）:";
            for (const std::string& row : *unreadable) text += " " + row;
            report_(text);
        }
    } else if (unreadable) {
        // Reached only when the rows were read and none was bad; a failed read leaves the flag as
        // it was.
        unreadableTold_ = false;
    }

    auto taken = takeSnapshot(dbPath_, folder_, Kind::daily, now, &stopping_);
    if (!taken) {
        // A copy cancelled by stop() also comes back as an error, which is no failure to tell the
        // user of.
        if (!failureTold_ && !stopping_) {
            failureTold_ = true;
            report_("自动快照失败: " + taken.message());
        }
        return kDayMinutes;
    }
    // Any outcome without an error clears the flag, `notDue` and `unchanged` included.
    failureTold_ = false;
    if (taken->future.empty()) {
        futureTold_ = false;
    } else if (!futureTold_) {
        futureTold_ = true;
        report_(futureNotice(folder_, taken->future));
    }
    if (taken->outcome == Taken::notDue) {
        // Next when the newest daily snapshot turns a day old.
        auto existing = listSnapshots(folder_);
        if (existing) {
            if (auto newest = newestDaily(*existing, now)) {
                // With the newest copy at 08:30 yesterday and now 07:00, 90 minutes are left. The
                // lower bound of 1 keeps run() from calling again without a pause.
                const int64_t left = minutesOf(newest->at) + kDayMinutes - minutesOf(now);
                return std::clamp<int64_t>(left, 1, kDayMinutes);
            }
        }
    }
    return kDayMinutes;
}

void SnapshotCare::start(std::chrono::milliseconds firstDelay) {
    // A second start() while the thread has not been joined does nothing.
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this, firstDelay] { run(firstDelay); });
}

void SnapshotCare::stop() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock so that it cannot fall between the waiter's test of the flag and its
        // sleep, where the wake-up would be lost until the slice ends.
        stopping_ = true;
    }
    wake_.notify_all();
    // The report function must not call stop() from the care's thread, which would then be joining
    // itself.
    if (thread_.joinable()) thread_.join();
}

void SnapshotCare::useClock(std::function<int64_t()> wallMillis, std::chrono::milliseconds slice) {
    wallMillis_ = std::move(wallMillis);
    slice_ = slice;
}

void SnapshotCare::run(std::chrono::milliseconds firstDelay) {
    runInBackground();
    int64_t last = wallMillis_();
    int64_t next = last + firstDelay.count();
    for (;;) {
        // A wait of 25 minutes with 10-minute slices looks at the clock after 10, 20 and 25
        // minutes; a time already past gives 0.
        const int64_t wait = std::clamp<int64_t>(next - wallMillis_(), 0, slice_.count());
        {
            std::unique_lock lock(mu_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return stopping_.load(); })) return;
        }
        const int64_t wall = wallMillis_();
        const bool setBack = wall < last - kSetBackMillis;
        last = wall;
        // After a set-back the occasion runs at once and `next` is worked out anew from the
        // changed clock.
        if (!setBack && wall < next) continue;
        const int64_t minutes = occasion(localMinute(wall));
        // Read again because an occasion can take long: the wait counts from its end, and a clock
        // change during it is already in the new base.
        last = wallMillis_();
        next = last + minutes * 60 * 1000;
    }
}

}  // namespace qm::backup
