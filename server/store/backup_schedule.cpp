#include "backup_schedule.h"

#include <algorithm>

#include "backup.h"
#include "store.h"

namespace qm::backup {

namespace {

constexpr int64_t kDayMinutes = 24 * 60;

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
      report_(std::move(report)) {}

SnapshotCare::~SnapshotCare() { stop(); }

int64_t SnapshotCare::occasion(const Minute& now) {
    if (first_) {
        first_ = false;
        removeLeftovers(folder_);
    }

    auto verdict = quickCheck(dbPath_);
    if (!verdict || *verdict != "ok") {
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

    auto taken = takeSnapshot(dbPath_, folder_, Kind::daily, now, &stopping_);
    if (!taken) {
        if (!failureTold_ && !stopping_) {
            failureTold_ = true;
            report_("自动快照失败: " + taken.message());
        }
        return kDayMinutes;
    }
    failureTold_ = false;
    if (taken->outcome == Taken::notDue) {
        // Next when the newest daily snapshot turns a day old.
        auto existing = listSnapshots(folder_);
        if (existing) {
            if (auto newest = newestDaily(*existing)) {
                const int64_t left = minutesOf(newest->at) + kDayMinutes - minutesOf(now);
                return std::clamp<int64_t>(left, 1, kDayMinutes);
            }
        }
    }
    return kDayMinutes;
}

void SnapshotCare::start(std::chrono::milliseconds firstDelay) {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this, firstDelay] { run(firstDelay); });
}

void SnapshotCare::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SnapshotCare::run(std::chrono::milliseconds firstDelay) {
    runInBackground();
    // Waits on the wall clock, which keeps counting while the computer sleeps.
    auto next = std::chrono::system_clock::now() + firstDelay;
    for (;;) {
        {
            std::unique_lock lock(mu_);
            if (wake_.wait_until(lock, next, [this] { return stopping_.load(); })) return;
        }
        const int64_t minutes = occasion(localMinute(nowMillis()));
        next = std::chrono::system_clock::now() + std::chrono::minutes(minutes);
    }
}

}  // namespace qm::backup
