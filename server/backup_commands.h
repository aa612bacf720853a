// The host's side of snapshots, export and restore: what the command-line
// options -export and -restore do, the snapshot before an import, and the
// snapshot care that runs beside the server. Every message to the user is
// written here.
#pragma once

#include <memory>
#include <string>

#include "backup_schedule.h"

namespace qm::host {

// -export FILE: writes the export of the database and tells the path and the
// counts ("导出完成: ..."). Gives the exit status: 0, or 1 after
// "导出失败: " and the reason.
int exportCommand(const std::string& dbPath, const std::string& file);

// -restore FILE, before the store is opened: puts the file back as the
// database (backup::restore) and tells "恢复完成: ..." (true), or
// "恢复失败: " and the reason, nothing changed (false).
bool restoreCommand(const std::string& dbPath, const std::string& file);

// The "before-import" snapshot, taken just before an import replaces data.
// A failure is told and the import goes on.
void snapshotBeforeImport(const std::string& dbPath);

// The daily snapshots and the check of the database at start, running until
// the result is destroyed. The first occasion comes a few seconds after
// start, so that the page's first reads do not share the disk with it.
std::unique_ptr<backup::SnapshotCare> startSnapshotCare(const std::string& dbPath);

}  // namespace qm::host
