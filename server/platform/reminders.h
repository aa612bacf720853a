// Reminders of what is due: once at start, then every day at 09:00 local
// time, or at the first moment after it that the computer is awake, a
// notification of the items due today and overdue.
//
// Plain logic with its clock, its counts and its sender handed in, so that
// a table of clock readings can drive it; the tray (tray.h) shows what it
// sends, and the host gives it the store's counts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "result.h"

namespace qm::reminders {

// A moment in local time: the local calendar day (days since 1970-01-01)
// and the milliseconds since that day's local midnight. Local time is the
// computer's own, as the browser's is.
struct LocalTime {
    int64_t day = 0;
    int64_t msOfDay = 0;
};

// The system clock, read in the computer's time zone.
LocalTime localNow();

// The hour of the daily reminder, as milliseconds after midnight.
constexpr int64_t kRemindAt = int64_t{9} * 3600 * 1000;

struct DueCounts {
    int64_t today = 0;    // not completed, due today
    int64_t overdue = 0;  // not completed, due before today
};

// "今天到期 N 项，已超期 M 项" with only the parts that are not zero; "" when
// both are zero.
std::string reminderText(const DueCounts& counts);

// Which clock readings call for a reminder. Each 09:00 is reminded of once,
// at the first reading at or after it; the reading at start stands for the
// latest 09:00 before it. The computer's sleep shows as a jump of the clock
// between two readings: the first reading after the wake finds the 09:00 it
// slept through unreminded. A clock set back never repeats a 09:00 already
// reminded of.
class Schedule {
public:
    // True for the first reading (the reminder at start) and for a reading
    // whose latest 09:00 has not been reminded of; that 09:00 then counts as
    // reminded of.
    bool due(LocalTime now);

    // Milliseconds from `now` until the next 09:00, by the clock's reading
    // (a day with a daylight-saving change is an hour off; callers read the
    // clock again well before).
    static int64_t msUntilNext(LocalTime now);

private:
    bool started_ = false;
    int64_t lastDay_ = 0;  // the day of the latest 09:00 reminded of
};

// What a reminder runner is given. Every hook is called on the runner's
// thread (or the caller's, for tick()).
struct Hooks {
    std::function<LocalTime()> now;
    // Whether the user wants reminders; read at each due reading.
    std::function<bool()> enabled;
    std::function<Result<DueCounts>()> counts;
    // Shows the text; called only with a text that is not empty.
    std::function<void(const std::string&)> send;
};

// Reads the clock on a thread of its own and sends each reminder that is
// due, wanted and about something: nothing is sent while reminders are off,
// when nothing is due or overdue, or when the counts cannot be read (that
// 09:00 then passes silently).
class Runner {
public:
    explicit Runner(Hooks hooks);
    ~Runner();  // stops
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // One reading of the clock, on the calling thread.
    void tick();

    // Ticks at once (the reminder at start), then at each 09:00 and at least
    // every `poll`, so that a wake is noticed within `poll` of it: waits are
    // measured on a clock that may stand still while the computer sleeps.
    void start(std::chrono::milliseconds poll = std::chrono::seconds(30));

    // Ends the thread, waiting for a tick in progress. Safe to call twice.
    void stop();

private:
    Hooks hooks_;
    Schedule schedule_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qm::reminders
