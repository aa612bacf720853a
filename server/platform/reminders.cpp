/*
 * Turns readings of the local clock into at most one reminder for each 09:00. Schedule compares a
 * reading with the last 09:00 it recorded, and Runner::tick() then asks the hooks whether to send
 * and what to count. start() repeats tick() on a thread until stop() sets stopping_ under mu_.
 * schedule_ has no lock, so tick() must not be called from outside while that thread runs.
 */
#include "reminders.h"

#include <algorithm>
#include <ctime>

namespace qm::reminders {
namespace {

constexpr int64_t kDayMs = 86400000;

// Days from 1970-01-01 to the civil date (proleptic Gregorian), from Howard
// Hinnant's days_from_civil: exact for every date, no time zone involved.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months 10 and 11 of the year before, which puts a leap day
    // last: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080 and a result of 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

LocalTime localNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    LocalTime t;
    t.day = daysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
    // A leap second, 60, counts as 59 to keep msOfDay below kDayMs.
    t.msOfDay = ((tm.tm_hour * 60 + tm.tm_min) * 60 + std::min(tm.tm_sec, 59)) * int64_t{1000} + ms;
    return t;
}

std::string reminderText(const DueCounts& counts) {
    std::string text;
    if (counts.today > 0) text = "今天到期 " + std::to_string(counts.today) + " 项";
    if (counts.overdue > 0) {
        if (!text.empty()) text += "，";
        text += "已超期 " + std::to_string(counts.overdue) + " 项";
    }
    return text;
}

bool Schedule::due(LocalTime now) {
    // The day whose 09:00 is the latest at or before `now`.
    const int64_t latest = now.msOfDay >= kRemindAt ? now.day : now.day - 1;
    if (!started_) {
        started_ = true;
        lastDay_ = latest;
        return true;
    }
    if (latest <= lastDay_) return false;
    lastDay_ = latest;
    return true;
}

int64_t Schedule::msUntilNext(LocalTime now) {
    // At exactly 09:00 this gives a whole day, never 0.
    return now.msOfDay < kRemindAt ? kRemindAt - now.msOfDay : kDayMs - now.msOfDay + kRemindAt;
}

Runner::Runner(Hooks hooks) : hooks_(std::move(hooks)) {}

Runner::~Runner() { stop(); }

void Runner::tick() {
    // due() records the 09:00 before the other checks, so switching reminders on at 10:00 sends
    // nothing until the next day.
    if (!schedule_.due(hooks_.now())) return;
    if (!hooks_.enabled()) return;
    Result<DueCounts> counts = hooks_.counts();
    if (!counts) return;
    const std::string text = reminderText(*counts);
    if (!text.empty()) hooks_.send(text);
}

void Runner::start(std::chrono::milliseconds poll) {
    thread_ = std::thread([this, poll] {
        std::unique_lock lock(mu_);
        while (!stopping_) {
            // Unlocked so that stop() can set stopping_ during a tick; the wait below checks it
            // before sleeping.
            lock.unlock();
            tick();
            // A little past 09:00 rather than a little before it: the
            // clock read on waking must already show 09:00.
            const auto untilNext = std::chrono::milliseconds(Schedule::msUntilNext(hooks_.now()) + 1);
            lock.lock();
            cv_.wait_for(lock, std::min(untilNext, poll), [this] { return stopping_; });
        }
    });
}

void Runner::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace qm::reminders
