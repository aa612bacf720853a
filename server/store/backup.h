// Snapshots of the database file, its check, and the restore of a copy.
//
// A snapshot is SQLite's own page copy of the live database (the online
// backup API), read under one read transaction: it holds exactly what was
// committed when the copy began, and in WAL mode writers of this and other
// processes go on beside it. It is written as "<name>.tmp", checked with
// PRAGMA quick_check, switched to a plain single-file journal mode and synced,
// and only then renamed to its name (backup_names.h): a crash at any moment
// leaves either no new snapshot or a complete one, and the live database is
// only ever read.
//
// Paths are UTF-8. Every operation works on the database path with its own
// connections (busy timeout 5000 ms), independent of a Store.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_names.h"
#include "result.h"

namespace qm::backup {

// Lowers the calling thread's priority below the server's threads (on
// Windows also its disk priority), for a thread that takes snapshots: the
// requests of the page then never wait for one.
void runInBackground();

// The folder "backups" beside the database file.
std::string folderFor(const std::string& dbPath);

// The snapshot names of the files found in `folder` (other files, and
// folders or links named like a snapshot, are not looked at); none when the
// folder does not exist.
Result<std::vector<SnapshotName>> listSnapshots(const std::string& folder);

struct Taken {
    enum Outcome { written, notDue, unchanged, busy } outcome = written;
    std::string path;  // the new file, for `written`
    // The snapshots found named later than `now` (fromTheFuture): kept, and
    // left out of every rule, which the user should hear of.
    std::vector<std::string> future;
};

// The message that tells of snapshots from the future (Taken::future).
std::string futureNotice(const std::string& folder, const std::vector<std::string>& names);

// Takes a snapshot of `dbPath` into `folder` (created if missing) named for
// `now` and `kind`, then prunes the folder, keeping the new snapshot.
// A daily snapshot is taken only when dailyDue and when the documents (lists,
// fields, items, groups) differ from those of the newest daily snapshot;
// otherwise nothing is written (`notDue`, `unchanged`). `busy`: another
// process is writing the same name at this moment. A "before" snapshot is
// always written. `cancel`, when set during the copy, stops it with an error
// and removes the unfinished file.
// Errors: the file system's or the engine's message; nothing is left behind
// under a snapshot's name.
Result<Taken> takeSnapshot(const std::string& dbPath, const std::string& folder, Kind kind, const Minute& now,
                           const std::atomic<bool>* cancel = nullptr);

// Deletes the snapshots that toPrune names, but never `written` (the
// snapshot just taken, when given) nor the newest snapshot not from the
// future that passes quickCheck (`written` counts as passing: it was checked
// as it was made). Files already gone are no error.
Status prune(const std::string& folder, const Minute& now, const std::optional<SnapshotName>& written = {});

// Removes unfinished snapshots ("<name>.tmp" and the engine's companion
// files) that no process is writing any more.
void removeLeftovers(const std::string& folder);

// PRAGMA quick_check of the file: "ok", or the engine's first finding. An
// error when the file cannot be opened or read as a database at all.
Result<std::string> quickCheck(const std::string& path);

// The rows of the document tables of `path` whose stored text the store
// cannot read ("items id=5"), in table and id order.
Result<std::vector<std::string>> unreadableRows(const std::string& path);

// The path of the newest snapshot in `folder` that passes quickCheck; "" when
// there is none.
std::string newestGoodSnapshot(const std::string& folder);

struct RestoreCounts {
    int64_t lists = 0, fields = 0, items = 0, groups = 0;
    // What the file held beside the data, left out: "触发器 x", "视图 y",
    // "表 z", "索引 w", in the file's order.
    std::vector<std::string> ignored;
    // The before-restore snapshot's Taken::future.
    std::vector<std::string> future;
};

// The steps of a restore, named for a test that makes each one fail in turn
// ("" or an error Status from the hook: go on, or fail with that error).
using RestoreHook = std::function<Status(std::string_view step)>;

// Puts the data of the database file `source` (a snapshot, or any Quillmark
// database) back as `dbPath`:
//  1. checks `source`: a database that passes quick_check, has the tables
//     lists, fields, items, groups and meta with their columns, and whose
//     every document row reads as the store reads it (a JSON object, empty
//     or null); otherwise fails, naming the table and row, and changes
//     nothing;
//  2. takes a "before-restore" snapshot of `dbPath` into `folder`; when that
//     fails, `snapshotFailed` is told and the restore goes on (a damaged
//     database cannot be copied, and is just what a restore is for);
//  3. writes a new database beside `dbPath` with the store's own schema and
//     only the rows of the four document tables (ids and the tables' next
//     ids kept), the `meta` rows whose keys are in `userMetaKeys`, and
//     `seeded`, so that no sample list is added later. Triggers, views,
//     other tables and indexes of `source` are left out (named in `ignored`):
//     they would run on later writes, or keep the store from opening;
//  4. copies that database over `dbPath` in one write transaction (a page
//     copy, so a damaged `dbPath` is overwritten too). Up to its commit,
//     `dbPath` is as it was; a failure at any step leaves it so.
// Gives the counts of the restored lists, fields, items and groups.
Result<RestoreCounts> restore(const std::string& dbPath, const std::string& source, const std::string& folder,
                              const Minute& now, const std::function<void(const std::string&)>& snapshotFailed,
                              const std::vector<std::string>& userMetaKeys = {}, const RestoreHook& hook = {});

}  // namespace qm::backup
