// What the snapshot files' names say, and the rules read from them alone:
// when a daily snapshot is due and which snapshots are kept. The files in
// the snapshot folder are the only record, so every rule here is a function
// of their names (and, for "due", of the current time).
//
// Names sort by time and say why the copy was made:
//   todo-20261216-0830.db                  daily
//   todo-20261216-0830-before-import.db    just before an import replaced data
//   todo-20261216-0830-before-restore.db   just before a restore replaced data
// A second "before" copy within the same minute gets "-2", "-3", ... before
// ".db". Times are the computer's local time, to the minute.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::backup {

enum class Kind { daily, beforeImport, beforeRestore };

// A local calendar time to the minute.
struct Minute {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
    // clang-tidy 14 reads the <=> it generates as a 0 that should be nullptr.
    auto operator<=>(const Minute&) const = default;  // NOLINT(modernize-use-nullptr)
};

// The local time of an epoch-milliseconds instant.
Minute localMinute(int64_t epochMillis);
// Minutes since 1970-01-01 00:00 of the same calendar (no time zone: two
// local times are compared as written).
int64_t minutesOf(const Minute& m);
// Days since 1970-01-01 of the date.
int64_t daysOf(const Minute& m);
// "YYYYMMDD".
std::string dateText(const Minute& m);

struct SnapshotName {
    Minute at;
    Kind kind = Kind::daily;
    int seq = 1;  // 1 for the first copy of a minute and kind
    auto operator<=>(const SnapshotName& o) const {
        if (auto c = at <=> o.at; c != 0) return c;  // NOLINT(modernize-use-nullptr)
        return seq <=> o.seq;
    }
    bool operator==(const SnapshotName&) const = default;
};

// The file name of a snapshot, as above.
std::string fileName(const SnapshotName& n);
// The name read back; nothing for any other file (a ".tmp" included).
std::optional<SnapshotName> parseName(std::string_view file);

// Snapshots named later than `now`: a clock that ran ahead (or was set
// back since), or files copied from another computer. They are the user's
// files and are kept, but their minute is no measure of age, so no rule below
// counts them: they are not newer than now.
bool fromTheFuture(const SnapshotName& n, const Minute& now);

// A daily snapshot is due when there is none, or when the newest daily one
// that is not from the future is 24 hours old or older.
bool dailyDue(const std::vector<SnapshotName>& existing, const Minute& now);
// The newest daily snapshot that is not from the future, if any.
std::optional<SnapshotName> newestDaily(const std::vector<SnapshotName>& existing, const Minute& now);

// The snapshots to delete, from those existing: every one except
//  - those from the future;
//  - the 7 newest daily snapshots;
//  - for each of the 4 calendar weeks (Monday to Sunday) before the week
//    of the oldest of those 7, the newest daily snapshot of that week;
//  - the 5 newest "before" snapshots (of an import or a restore together);
//  - those named in `keep` (the snapshot just written, the newest one that
//    passes the check).
std::vector<SnapshotName> toPrune(const std::vector<SnapshotName>& existing, const Minute& now,
                                  const std::vector<SnapshotName>& keep = {});

}  // namespace qm::backup
