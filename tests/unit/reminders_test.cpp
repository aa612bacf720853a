// The reminders: their text, which clock readings call for one (at start,
// 09:00, the wake after a 09:00 slept through, a clock set back), what the
// runner sends for them, its thread, and the local clock it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "reminders.h"

namespace {

using namespace std::chrono_literals;
using qm::Error;
using qm::Result;
using namespace qm::reminders;

// Day `day` (days since 1970-01-01) at "HH:MM" local time, plus `ms`.
LocalTime at(int64_t day, const char* hhmm, int64_t ms = 0) {
    // The digits are read by position, so the string needs exactly two digits on each side of the
    // colon, with a leading zero: "08:59" gives h = 8 and m = 59. Nothing checks the shape.
    const int64_t h = (hhmm[0] - '0') * 10 + (hhmm[1] - '0'), m = (hhmm[3] - '0') * 10 + (hhmm[4] - '0');
    // The extra milliseconds are added with no carry into the day. "08:59" with 59999 is
    // 32,399,999, one below the 32,400,000 of 09:00, which lets a case sit right at the edge.
    return {day, (h * 60 + m) * 60000 + ms};
}

// A zero count drops its whole clause, and the comma appears only between two clauses. Two zeros
// give an empty text, not a sentence about nothing.
TEST(Reminders, TextNamesOnlyTheCountsThatAreNotZero) {
    struct Case {
        DueCounts counts;
        const char* text;
    } cases[] = {
        {{2, 1}, "今天到期 2 项，已超期 1 项"},
        {{3, 0}, "今天到期 3 项"},
        {{0, 12}, "已超期 12 项"},
        {{0, 0}, ""},
        {{1000, 1}, "今天到期 1000 项，已超期 1 项"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reminderText(c.counts), c.text) << c.counts.today << "/" << c.counts.overdue;
    }
}

TEST(Reminders, ScheduleRemindsAtStartAndOncePerNineOClock) {
    // Only the order of these days and the gaps between them matter; nothing here depends on the
    // weekday.
    constexpr int64_t mon = 20000, tue = mon + 1, wed = mon + 2, thu = mon + 3;
    struct Reading {
        LocalTime now;
        bool due;
    };
    // The readings of a case are one history, asked in order of a single schedule, so the answer
    // expected of each depends on those before it.
    struct Case {
        const char* name;
        std::vector<Reading> readings;
    } cases[] = {
        {"started before 09:00: at start, then at 09:00 sharp, once",
         {{at(mon, "08:00"), true},
          {at(mon, "08:59", 59999), false},
          {at(mon, "09:00"), true},
          {at(mon, "09:00", 1), false},
          {at(mon, "18:00"), false},
          {at(tue, "00:00"), false},
          {at(tue, "09:00"), true}}},
        {"started after 09:00: the start stands for that day's 09:00",
         {{at(mon, "10:00"), true}, {at(mon, "23:59"), false}, {at(tue, "08:59"), false}, {at(tue, "09:00"), true}}},
        {"started at 09:00 sharp: one reminder, not two",
         {{at(mon, "09:00"), true}, {at(mon, "09:00", 1), false}, {at(mon, "09:01"), false}}},
        {"started after midnight: the start stands for yesterday's 09:00",
         {{at(tue, "00:30"), true}, {at(tue, "08:00"), false}, {at(tue, "09:00"), true}}},
        {"asleep over 09:00 the same day: at the first reading after the wake",
         {{at(mon, "08:00"), true}, {at(mon, "13:30"), true}, {at(mon, "13:31"), false}, {at(mon, "17:00"), false}}},
        {"asleep for days: one reminder at the wake, not one per day slept",
         {{at(mon, "10:00"), true}, {at(thu, "11:00"), true}, {at(thu, "11:01"), false}, {at(thu, "23:00"), false}}},
        {"asleep over a 09:00, waking before the next: the missed one, then the next",
         {{at(mon, "18:00"), true}, {at(wed, "07:00"), true}, {at(wed, "08:59"), false}, {at(wed, "09:00"), true}}},
        {"awake all night: nothing at midnight",
         {{at(mon, "20:00"), true}, {at(mon, "23:59", 59999), false}, {at(tue, "00:00"), false}}},
        {"clock set back over a 09:00 already reminded of: not again",
         {{at(mon, "08:00"), true},
          {at(mon, "09:00"), true},
          {at(mon, "08:30"), false},
          {at(mon, "09:00"), false},
          {at(mon, "09:30"), false},
          {at(tue, "09:00"), true}}},
        {"clock set back a whole day: nothing until after the latest 09:00",
         {{at(tue, "10:00"), true}, {at(mon, "10:00"), false}, {at(tue, "09:30"), false}, {at(wed, "09:00"), true}}},
        {"clock set forward past a 09:00: as a wake",
         {{at(mon, "07:00"), true}, {at(mon, "12:00"), true}, {at(mon, "12:00"), false}}},
    };
    for (const Case& c : cases) {
        // A new schedule for each case, since due() remembers what it has answered: the last case
        // asks about 12:00 twice and expects true, then false. Its first reading is always the
        // reminder at start.
        Schedule schedule;
        for (size_t i = 0; i < c.readings.size(); ++i) {
            const Reading& r = c.readings[i];
            EXPECT_EQ(schedule.due(r.now), r.due) << c.name << ", reading " << i;
        }
    }
}

// At 09:00 sharp the answer is a full day, 86,400,000 ms, never 0, so a wait of this length cannot
// end at the instant it began. Past 09:00 the wait runs over midnight: from 23:59:59.999 it is 1
// ms plus nine hours.
TEST(Reminders, TimeUntilTheNextNineOClock) {
    struct Case {
        LocalTime now;
        int64_t ms;
    } cases[] = {
        {at(1, "00:00"), int64_t{9} * 3600000},
        {at(1, "08:59", 59999), 1},
        {at(1, "09:00"), int64_t{24} * 3600000},
        {at(1, "09:00", 1), int64_t{24} * 3600000 - 1},
        {at(1, "23:59", 59999), int64_t{9} * 3600000 + 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Schedule::msUntilNext(c.now), c.ms) << c.now.msOfDay;
}

// A runner over a clock the test sets, recording what it sends.
struct Fake {
    // Guards the fields below once a runner has its thread, because the hooks then run there while
    // the test moves the clock and reads what was sent.
    std::mutex mu;
    LocalTime now;
    bool on = true;
    std::optional<DueCounts> counts = DueCounts{};  // nullopt: the store fails
    // Counts failed reads too, as it is raised before the error is returned.
    int countReads = 0;
    std::vector<std::string> sent;

    // The hooks hold a pointer to this object, so it must outlive the runner. The tests declare
    // the Fake first, which destroys it last.
    Hooks hooks() {
        return {
            .now =
                [this] {
                    std::lock_guard lock(mu);
                    return now;
                },
            .enabled =
                [this] {
                    std::lock_guard lock(mu);
                    return on;
                },
            .counts = [this]() -> Result<DueCounts> {
                std::lock_guard lock(mu);
                ++countReads;
                if (!counts) return Error{"database is locked"};
                return *counts;
            },
            .send =
                [this](const std::string& text) {
                    std::lock_guard lock(mu);
                    sent.push_back(text);
                },
        };
    }
    void set(LocalTime t) {
        std::lock_guard lock(mu);
        now = t;
    }
    // Returns a copy made under the lock, so the caller can look through it while the runner goes
    // on sending.
    std::vector<std::string> sentSoFar() {
        std::lock_guard lock(mu);
        return sent;
    }
};

TEST(Reminders, RunnerSendsWhatIsDueOnlyWhenWantedAndSomethingIsDue) {
    constexpr int64_t d = 20000;
    // One tick: the clock, the switch and the counts as they stand at that moment, and the text it
    // should send.
    struct Step {
        LocalTime now;
        bool on;
        std::optional<DueCounts> counts;
        const char* sends;  // nullptr: nothing
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"at start and at 09:00, with the counts of that moment",
         {{at(d, "08:00"), true, DueCounts{2, 1}, "今天到期 2 项，已超期 1 项"},
          {at(d, "08:30"), true, DueCounts{2, 1}, nullptr},
          {at(d, "09:00"), true, DueCounts{0, 3}, "已超期 3 项"}}},
        {"nothing due or overdue: nothing sent, and that 09:00 is spent",
         {{at(d, "08:00"), true, DueCounts{0, 0}, nullptr},
          {at(d, "09:00"), true, DueCounts{0, 0}, nullptr},
          {at(d, "10:00"), true, DueCounts{1, 0}, nullptr},
          {at(d + 1, "09:00"), true, DueCounts{1, 0}, "今天到期 1 项"}}},
        {"turned off: nothing; turned on again: from the next 09:00",
         {{at(d, "08:00"), false, DueCounts{1, 1}, nullptr},
          {at(d, "09:00"), false, DueCounts{1, 1}, nullptr},
          {at(d, "11:00"), true, DueCounts{1, 1}, nullptr},
          {at(d + 1, "09:00"), true, DueCounts{1, 1}, "今天到期 1 项，已超期 1 项"}}},
        {"the counts cannot be read: that reminder is skipped, the next comes",
         {{at(d, "10:00"), true, std::nullopt, nullptr},
          {at(d, "10:01"), true, DueCounts{4, 0}, nullptr},
          {at(d + 1, "09:00"), true, DueCounts{4, 0}, "今天到期 4 项"}}},
    };
    for (const Case& c : cases) {
        Fake fake;
        // One runner serves all steps of a case, so a 09:00 used up in one step stays used up in
        // the next, even if nothing was sent for it.
        Runner runner(fake.hooks());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            fake.set(s.now);
            // These fields are set without the lock because start() is not called in this test;
            // tick() is called directly instead.
            fake.on = s.on;
            fake.counts = s.counts;
            // Marks where this step's messages begin, as sent keeps growing through the case.
            const size_t before = fake.sent.size();
            runner.tick();
            // Comparing whole lists makes a second message in one step fail as well as a missing
            // or wrong one.
            std::vector<std::string> expected;
            if (s.sends) expected.emplace_back(s.sends);
            EXPECT_EQ(std::vector<std::string>(fake.sent.begin() + before, fake.sent.end()), expected)
                << c.name << ", step " << i;
        }
    }
}

TEST(Reminders, RunnerReadsTheCountsOnlyWhenAReminderIsDue) {
    Fake fake;
    Runner runner(fake.hooks());
    fake.set(at(1, "10:00"));
    // The first tick is the reminder at start. It reads the counts, and they are zero, so the read
    // is counted though there is nothing to send.
    runner.tick();
    // Ticks on from 10:01 to 10:59, none of which reaches another 09:00, so the one read must
    // remain the only one.
    for (int minute = 1; minute < 60; ++minute) {
        fake.set(at(1, "10:00", int64_t{minute} * 60000));
        runner.tick();
    }
    EXPECT_EQ(fake.countReads, 1);
}

// The thread: the reminder at start at once, then the 09:00 one as soon as
// the clock shows it, however long the wait until it would have been.
TEST(Reminders, RunnerThreadRemindsAtStartAndAtNineOClock) {
    Fake fake;
    fake.counts = DueCounts{1, 0};
    // One second before 09:00, where the fake clock stays until the test moves it, however much
    // real time passes.
    fake.set(at(5, "08:59", 59000));
    Runner runner(fake.hooks());
    runner.start(5ms);
    // Polls for up to 1000 rounds of 5 ms, about five seconds, so a slow machine has time while a
    // missing reminder still ends in a failure.
    auto sentCount = [&](size_t n) {
        for (int i = 0; i < 1000; ++i) {
            if (fake.sentSoFar().size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    ASSERT_TRUE(sentCount(1));
    // Ten times the 5 ms given to start(), which leaves room for an unwanted second reminder to
    // show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake.sentSoFar().size(), 1u) << "nothing more before 09:00";
    // Slightly past 09:00 rather than on it: a thread that samples the clock will seldom see the
    // exact instant.
    fake.set(at(5, "09:00", 10));
    ASSERT_TRUE(sentCount(2));
    runner.stop();
    EXPECT_EQ(fake.sentSoFar(), (std::vector<std::string>{"今天到期 1 项", "今天到期 1 项"}));
}

TEST(Reminders, StopEndsALongWaitAtOnce) {
    Fake fake;
    fake.set(at(5, "10:00"));
    Runner runner(fake.hooks());
    runner.start(std::chrono::hours(1));
    // Run on another thread so that the test can give up waiting after five seconds, far less than
    // the hour given to start(). The future's destructor waits for the call to finish, so the
    // runner captured by reference is still alive throughout.
    auto stopped = std::async(std::launch::async, [&] { runner.stop(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
}

// The local clock in two fixed time zones (POSIX TZ strings, no daylight
// saving): its day and time agree with the system clock moved by the offset.
TEST(Reminders, LocalNowFollowsTheTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv below may invalidate the pointer from getenv. After this, saved only
    // tells whether TZ was set at all, which an empty string could not.
    const std::string savedTz = saved ? saved : "";
    struct Case {
        // POSIX counts the offset westward, so its sign is the reverse of offsetMs: "CST-8" is
        // eight hours ahead of UTC, and "EST+5" is five behind.
        const char* tz;
        int64_t offsetMs;
    } cases[] = {{"UTC0", 0},
                 {"CST-8", int64_t{8} * 3600000},
                 {"EST+5", int64_t{-5} * 3600000},
                 {"NPT-5:45", int64_t{5 * 60 + 45} * 60000}};
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library take up the new TZ before the local time is read.
        tzset();
        const auto ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        // Readings before and after bracket the call, so the check needs no tolerance for the time
        // that passes between them.
        const int64_t before = ms() + c.offsetMs;
        const LocalTime t = localNow();
        const int64_t after = ms() + c.offsetMs;
        const int64_t got = t.day * 86400000 + t.msOfDay;
        EXPECT_GE(got, before) << c.tz;
        EXPECT_LE(got, after) << c.tz;
        // The range is checked separately because the sum above would also come out right with a
        // day too few and 86,400,000 ms too many.
        EXPECT_GE(t.msOfDay, 0);
        EXPECT_LT(t.msOfDay, 86400000);
    }
    // The zone belongs to the whole process, so it is put back for later tests; a TZ that was
    // unset is removed, not left empty.
    if (saved) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
