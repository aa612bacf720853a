#include "backup_commands.h"

#include <thread>

#include "backup.h"
#include "export.h"
#include "platform.h"
#include "store.h"
#include "trash.h"

namespace qm::host {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstOccasionDelay = 3s;

std::string counts(int64_t lists, int64_t fields, int64_t items, int64_t groups) {
    return "列表=" + std::to_string(lists) + " 字段=" + std::to_string(fields) + " 事项=" + std::to_string(items) +
           " 分组=" + std::to_string(groups);
}

// The care's messages must not hold its thread, and with it the end of the
// program, while a Windows box waits for its OK.
void tellInBackground(const std::string& text) {
    std::thread([text] { platform::alertErr(text); }).detach();
}

backup::Minute now() { return backup::localMinute(nowMillis()); }

}  // namespace

int exportCommand(const std::string& dbPath, const std::string& file) {
    Result<ExportCounts> written = exportToFile(dbPath, file);
    if (!written) {
        platform::alertErr("导出失败: " + written.message());
        return 1;
    }
    platform::report("导出完成: " + file + " " +
                     counts(written->lists, written->fields, written->items, written->groups));
    return 0;
}

// The recycle bin is not part of what a restore puts back: it stays as it
// was, read before and written back after. A bin that cannot be read (a
// damaged database, which is what restores are for) is told of and left to
// the snapshot; the before-restore snapshot keeps it either way.
bool restoreCommand(const std::string& dbPath, const std::string& file) {
    Result<trash::SavedBin> bin = trash::saveBin(dbPath);
    if (!bin) platform::alertErr("回收站未能保留: " + bin.message());
    Result<backup::RestoreCounts> restored =
        backup::restore(dbPath, file, backup::folderFor(dbPath), now(),
                        [](const std::string& why) { platform::alertErr("恢复前的快照失败: " + why); });
    if (!restored) {
        platform::alertErr("恢复失败: " + restored.message());
        return false;
    }
    if (bin) {
        if (Status s = trash::putBackBin(dbPath, *bin); !s) platform::alertErr("回收站未能保留: " + s.message());
    }
    platform::alert("恢复完成: " + counts(restored->lists, restored->fields, restored->items, restored->groups));
    return true;
}

void snapshotBeforeImport(const std::string& dbPath) {
    auto taken = backup::takeSnapshot(dbPath, backup::folderFor(dbPath), backup::Kind::beforeImport, now());
    if (!taken) platform::alertErr("导入前的快照失败: " + taken.message());
}

std::unique_ptr<backup::SnapshotCare> startSnapshotCare(const std::string& dbPath) {
    const std::string exe = platform::executablePath();
    auto care = std::make_unique<backup::SnapshotCare>(dbPath, backup::folderFor(dbPath), tellInBackground,
                                                       "\"" + (exe.empty() ? "quillmark" : exe) + "\" -restore");
    care->start(kFirstOccasionDelay);
    return care;
}

}  // namespace qm::host
