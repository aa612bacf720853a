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
#include <string>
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

// The snapshot names found in `folder` (other files are not looked at); none
// when the folder does not exist.
Result<std::vector<SnapshotName>> listSnapshots(const std::string& folder);

struct Taken {
    enum Outcome { written, notDue, unchanged, busy } outcome = written;
    std::string path;  // the new file, for `written`
};

// Takes a snapshot of `dbPath` into `folder` (created if missing) named for
// `now` and `kind`, then deletes what toPrune names.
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

// Deletes the snapshots that toPrune names. Files already gone are no error.
Status prune(const std::string& folder);

// Removes unfinished snapshots ("<name>.tmp" and the engine's companion
// files) that no process is writing any more.
void removeLeftovers(const std::string& folder);

// PRAGMA quick_check of the file: "ok", or the engine's first finding. An
// error when the file cannot be opened or read as a database at all.
Result<std::string> quickCheck(const std::string& path);

// The path of the newest snapshot in `folder` that passes quickCheck; "" when
// there is none.
std::string newestGoodSnapshot(const std::string& folder);

struct RestoreCounts {
    int64_t lists = 0, fields = 0, items = 0, groups = 0;
};

// Puts the database file `source` (a snapshot, or any Quillmark database)
// back as `dbPath`:
//  1. checks `source`: a database that passes quick_check and has the tables
//     lists, fields, items, groups and meta with their columns; otherwise
//     fails and changes nothing;
//  2. takes a "before-restore" snapshot of `dbPath` into `folder`; when that
//     fails, `snapshotFailed` is told and the restore goes on (a damaged
//     database cannot be copied, and is just what a restore is for);
//  3. replaces the whole content of `dbPath` by that of `source` in one
//     transaction (a page copy, so a damaged `dbPath` is overwritten too),
//     and marks it `seeded` so that no sample list is added to it later.
// Gives the counts of the restored lists, fields, items and groups.
Result<RestoreCounts> restore(const std::string& dbPath, const std::string& source, const std::string& folder,
                              const Minute& now, const std::function<void(const std::string&)>& snapshotFailed);

}  // namespace qm::backup
