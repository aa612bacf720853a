/*
 * Writes and reads snapshot names, and decides from them alone whether a daily copy is due and
 * which copies go. fileName and parseName are a pair, so a change to the form of one must be made
 * in the other. daysOf reduces a date to a day number; minutesOf builds ages on it and mondayWeek
 * builds week numbers, so that dailyDue and toPrune compare plain integers. Both rules first pass
 * over names later than the given time. No state is kept and no file is touched: the caller
 * supplies the listing and the clock.
 */
#include "backup_names.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>

namespace qm::backup {

namespace {

constexpr int kKeepDaily = 7;
constexpr int kKeepWeeks = 4;
constexpr int kKeepBefore = 5;
constexpr int64_t kDayMinutes = int64_t{24} * 60;

// Rounds towards minus infinity where C++ division rounds towards zero, so times before 1970 fall
// in the right unit: -1 by 1000 gives -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Weeks counted from Monday 1969-12-29; 1970-01-01 was a Thursday.
int64_t mondayWeek(const Minute& m) { return floorDiv(daysOf(m) + 3, 7); }

const char* suffixOf(Kind k) {
    switch (k) {
        case Kind::daily: return "";
        case Kind::beforeImport: return "-before-import";
        case Kind::beforeRestore: return "-before-restore";
    }
    return "";
}

// Reads exactly `width` digits at the front of `s`.
bool takeDigits(std::string_view& s, size_t width, int& out) {
    if (s.size() < width) return false;
    for (size_t i = 0; i < width; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    // Cannot fail on a bad character, since the loop has checked each one.
    std::from_chars(s.data(), s.data() + width, out);
    s.remove_prefix(width);
    return true;
}

bool takeText(std::string_view& s, std::string_view text) {
    // substr shortens itself when `s` is the shorter, so a short name simply compares unequal. On
    // a mismatch `s` is left whole, which lets parseName try one kind after another.
    if (s.substr(0, text.size()) != text) return false;
    s.remove_prefix(text.size());
    return true;
}

void append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

Minute localMinute(int64_t epochMillis) {
    const std::time_t t = static_cast<std::time_t>(floorDiv(epochMillis, 1000));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

// Howard Hinnant's days_from_civil.
int64_t daysOf(const Minute& m) {
    // January and February belong to the year before here, so years start in March and the leap
    // day comes last, needing no case of its own.
    const int64_t y = m.year - (m.month <= 2);
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m.month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + m.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

int64_t minutesOf(const Minute& m) { return daysOf(m) * kDayMinutes + int64_t{m.hour} * 60 + m.minute; }

std::string dateText(const Minute& m) {
    std::string out = std::to_string(m.year);
    append2(out, m.month);
    append2(out, m.day);
    return out;
}

std::string fileName(const SnapshotName& n) {
    std::string out = "todo-" + dateText(n.at) + "-";
    append2(out, n.at.hour);
    append2(out, n.at.minute);
    out += suffixOf(n.kind);
    // The first copy carries no number, and parseName accordingly refuses "-1".
    if (n.seq > 1) out += "-" + std::to_string(n.seq);
    return out + ".db";
}

std::optional<SnapshotName> parseName(std::string_view s) {
    SnapshotName n;
    if (!takeText(s, "todo-") || !takeDigits(s, 4, n.at.year) || !takeDigits(s, 2, n.at.month) ||
        !takeDigits(s, 2, n.at.day) || !takeText(s, "-") || !takeDigits(s, 2, n.at.hour) ||
        !takeDigits(s, 2, n.at.minute))
        return std::nullopt;
    if (n.at.month < 1 || n.at.month > 12 || n.at.day < 1 || n.at.day > 31 || n.at.hour > 23 || n.at.minute > 59)
        return std::nullopt;
    // The kind is taken before the number because both begin with "-".
    if (takeText(s, "-before-import")) {
        n.kind = Kind::beforeImport;
    } else if (takeText(s, "-before-restore")) {
        n.kind = Kind::beforeRestore;
    }
    // A number with a leading zero is not taken here and then fails the ".db" comparison below, so
    // "-02" is never a second spelling of "-2".
    if (s.size() > 3 && s[0] == '-' && s[1] != '0') {
        s.remove_prefix(1);
        const char* end = std::find(s.data(), s.data() + s.size(), '.');
        auto [p, ec] = std::from_chars(s.data(), end, n.seq);
        // `p != end` refuses anything between the digits and the dot, such as "-2x.db".
        if (ec != std::errc() || p != end || n.seq < 2) return std::nullopt;
        s.remove_prefix(static_cast<size_t>(end - s.data()));
    }
    if (s != ".db") return std::nullopt;
    return n;
}

bool fromTheFuture(const SnapshotName& n, const Minute& now) { return now < n.at; }

std::optional<SnapshotName> newestDaily(const std::vector<SnapshotName>& existing, const Minute& now) {
    std::optional<SnapshotName> newest;
    for (const SnapshotName& n : existing) {
        // SnapshotName's order looks at time and number but not at kind, so the kind has to be
        // tested separately.
        if (n.kind == Kind::daily && !fromTheFuture(n, now) && (!newest || *newest < n)) newest = n;
    }
    return newest;
}

bool dailyDue(const std::vector<SnapshotName>& existing, const Minute& now) {
    std::optional<SnapshotName> newest = newestDaily(existing, now);
    // Never negative, as newestDaily leaves out later names. A copy of 08:30 is not due again at
    // 08:29 the next day (1439 minutes) but is at 08:30 (1440).
    return !newest || minutesOf(now) - minutesOf(newest->at) >= kDayMinutes;
}

std::vector<SnapshotName> toPrune(const std::vector<SnapshotName>& existing, const Minute& now,
                                  const std::vector<SnapshotName>& keep) {
    std::vector<SnapshotName> daily, before;
    for (const SnapshotName& n : existing) {
        if (fromTheFuture(n, now)) continue;
        (n.kind == Kind::daily ? daily : before).push_back(n);
    }
    auto newestFirst = [](const SnapshotName& a, const SnapshotName& b) { return b < a; };
    std::sort(daily.begin(), daily.end(), newestFirst);
    std::sort(before.begin(), before.end(), newestFirst);

    std::vector<SnapshotName> prune;
    if (daily.size() > kKeepDaily) {
        // The week of the seventh newest daily copy is the reference, not the current week, so
        // gaps in the dailies move the weekly range back with them. If it is week 2970, weeks 2966
        // to 2969 keep one copy each; an eighth copy from week 2970 itself is pruned.
        const int64_t oldestWeek = mondayWeek(daily[kKeepDaily - 1].at);
        // Newest first, so the first one met in a week is the one it keeps.
        std::map<int64_t, bool> weekTaken;
        for (size_t i = kKeepDaily; i < daily.size(); ++i) {
            const int64_t week = mondayWeek(daily[i].at);
            const bool inRange = week < oldestWeek && week >= oldestWeek - kKeepWeeks;
            if (inRange && !weekTaken[week]) {
                weekTaken[week] = true;
                continue;
            }
            prune.push_back(daily[i]);
        }
    }
    for (size_t i = kKeepBefore; i < before.size(); ++i) prune.push_back(before[i]);
    // Applied last, so a name in `keep` is spared on top of the counts and pushes no other copy
    // out. The comparison here includes the kind, unlike the sort order.
    std::erase_if(prune, [&](const SnapshotName& n) { return std::find(keep.begin(), keep.end(), n) != keep.end(); });
    return prune;
}

}  // namespace qm::backup
