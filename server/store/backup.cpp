#include "backup.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#ifdef _WIN32
// Only the thread priority is taken from windows.h; std::min and std::max
// stay the standard's.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#include <sys/stat.h>
#else
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "feed.h"
#include "json.h"
#include "seed.h"
#include "sql.h"
#include "store.h"

namespace qm::backup {

namespace {

namespace fs = std::filesystem;

// Pages copied per step of the backup: 4 MiB at the usual page size, small
// enough that a cancel is noticed at once.
constexpr int kStepPages = 1024;
constexpr auto kBusyPatience = std::chrono::milliseconds(5000);

// The path is UTF-8 text; on Windows it must reach the wide-character API.
fs::path u8path(const std::string& p) { return fs::path(std::u8string(p.begin(), p.end())); }
std::string utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

Error fileError(const std::string& what, const std::string& path, const std::error_code& ec) {
    return Error{what + " " + path + ": " + ec.message()};
}

// The first column of the first row as text; "" when there is none.
Result<std::string> firstText(sql::Conn& conn, const char* text) {
    auto prepared = conn.prepare(text);
    if (!prepared) return prepared.error();
    sql::Stmt stmt(*prepared);
    const int rc = stmt.step();
    if (rc == SQLITE_DONE) return std::string();
    if (rc != SQLITE_ROW) return sql::engineError(conn.db());
    return std::string(stmt.columnText(0));
}

Result<std::unique_ptr<sql::Conn>> openReadOnly(const std::string& path) {
    auto conn = sql::Conn::open(path, SQLITE_OPEN_READONLY, "");
    if (!conn) return Error{"open " + path + ": " + conn.message()};
    return conn;
}

// A 64-bit FNV-1a digest of every document row (lists, fields, items,
// groups, in id order) as read on `conn`: equal digests mean equal data.
Result<uint64_t> documentsDigest(sql::Conn& conn) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (const char* text :
         {"SELECT id, 0, data FROM lists ORDER BY id", "SELECT id, listId, data FROM fields ORDER BY id",
          "SELECT id, listId, data FROM items ORDER BY id", "SELECT id, 0, data FROM groups ORDER BY id"}) {
        auto prepared = conn.prepare(text);
        if (!prepared) return prepared.error();
        sql::Stmt stmt(*prepared);
        int rc;
        while ((rc = stmt.step()) == SQLITE_ROW) {
            const int64_t keys[2] = {stmt.columnInt64(0), stmt.columnInt64(1)};
            const std::string_view data = stmt.columnText(2);
            const uint64_t size = data.size();
            mix(keys, sizeof keys);
            mix(&size, sizeof size);
            mix(data.data(), data.size());
        }
        if (rc != SQLITE_DONE) return sql::engineError(conn.db());
        const char end = '|';  // a table's rows never run into the next one's
        mix(&end, 1);
    }
    return h;
}

// The unfinished file of a snapshot, made exclusively: when it exists
// already, another process is writing that snapshot (or left it behind).
// On Linux it carries an flock for as long as it is being written, which the
// leftover sweep of another process tests; on Windows the engine's open
// handle keeps another process from deleting it. Removed on destruction
// unless renamed to its final name.
class TmpFile {
public:
    enum class Made { ok, exists, failed };
    Made create(const std::string& path, std::string& error) {
        path_ = path;
#ifdef _WIN32
        fd_ = _wopen(u8path(path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
#endif
        if (fd_ >= 0) return Made::ok;
        if (errno == EEXIST) return Made::exists;
        error = "create " + path + ": " + std::strerror(errno);
        return Made::failed;
    }
    ~TmpFile() {
        closeFile();
        if (!path_.empty()) removeWithCompanions(path_);
    }
    TmpFile() = default;
    TmpFile(const TmpFile&) = delete;
    TmpFile& operator=(const TmpFile&) = delete;

    // Flushes the file's data to the disk.
    Status sync() {
#ifdef _WIN32
        if (_commit(fd_) != 0) return Error{"sync " + path_ + ": " + std::strerror(errno)};
#else
        if (fdatasync(fd_) != 0) return Error{"sync " + path_ + ": " + std::strerror(errno)};
#endif
        return {};
    }

    // Starts writing what is written so far out to the disk, without waiting:
    // a copy then reaches the disk as it goes rather than in one burst at its
    // sync, which would hold up the syncs of the live database's writes.
    void startWriteOut() {
#ifdef __linux__
        sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }

    // Gives the file its final name; it is then no longer removed.
    Status rename(const std::string& to) {
#ifdef _WIN32
        closeFile();  // Windows renames no file that is open
#endif
        std::error_code ec;
        fs::rename(u8path(path_), u8path(to), ec);
        if (ec) return fileError("rename", path_, ec);
        path_.clear();
        closeFile();
        return {};
    }

    static void removeWithCompanions(const std::string& path) {
        std::error_code ec;
        for (const char* suffix : {"-journal", "-wal", "-shm", ""}) fs::remove(u8path(path + suffix), ec);
    }

private:
    void closeFile() {
        if (fd_ < 0) return;
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
        fd_ = -1;
    }

    std::string path_;
    int fd_ = -1;
};

// Copies every page of `src` (read under the transaction it holds, if any)
// into `dst` through the online backup API, `stepPages` at a time (-1: all
// in one step), calling `afterStep` between steps; an error from it stops
// the copy with that error (and the destination's transaction rolls back).
Status copyPages(sql::Conn& src, sql::Conn& dst, int stepPages, const std::atomic<bool>* cancel,
                 const std::function<Status()>& afterStep = {}) {
    sqlite3_backup* b = sqlite3_backup_init(dst.db(), "main", src.db(), "main");
    if (!b) return sql::engineError(dst.db());
    auto patience = std::chrono::steady_clock::now() + kBusyPatience;
    int rc;
    for (;;) {
        if (cancel && cancel->load()) {
            sqlite3_backup_finish(b);
            return Error{"the snapshot was stopped"};
        }
        rc = sqlite3_backup_step(b, stepPages);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_OK) {
            patience = std::chrono::steady_clock::now() + kBusyPatience;
            if (afterStep) {
                if (Status s = afterStep(); !s) {
                    sqlite3_backup_finish(b);
                    return s;
                }
            }
            continue;
        }
        // Another process holds a lock the copy needs: wait as the busy
        // timeout would.
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < patience) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        break;
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        const int code = sqlite3_errcode(dst.db());
        return Error{code != SQLITE_OK ? sqlite3_errmsg(dst.db()) : sqlite3_errstr(rc)};
    }
    return {};
}

// Holds a read transaction on `conn` until it ends, so that everything read
// on it (a digest, then the copy) sees one point in time.
class ReadTransaction {
public:
    explicit ReadTransaction(sql::Conn& conn) : conn_(conn) {}
    Status begin() {
        if (Status s = conn_.exec("BEGIN"); !s) return s;
        open_ = true;
        // A deferred transaction starts reading at its first read.
        return firstText(conn_, "SELECT count(*) FROM sqlite_master").status();
    }
    ~ReadTransaction() {
        if (open_) conn_.exec("ROLLBACK");
    }

private:
    sql::Conn& conn_;
    bool open_ = false;
};

Result<uint64_t> digestOfFile(const std::string& path) {
    auto conn = openReadOnly(path);
    if (!conn) return conn.error();
    return documentsDigest(**conn);
}

}  // namespace

void runInBackground() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
#else
    // On Linux a nice value belongs to the thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

std::string futureNotice(const std::string& folder, const std::vector<std::string>& names) {
    std::string text = "快照文件夹 " + folder + " 中有 " + std::to_string(names.size()) +
                       " 个快照的时间晚于现在（电脑时钟曾经走快或被调回，或文件来自另一台电脑）:";
    for (const std::string& n : names) text += " " + n;
    return text + "\n它们会一直保留，但不算作最新的快照，也不计入保留的份数。";
}

std::string folderFor(const std::string& dbPath) { return utf8(u8path(dbPath).parent_path() / "backups"); }

Result<std::vector<SnapshotName>> listSnapshots(const std::string& folder) {
    std::vector<SnapshotName> found;
    std::error_code ec;
    fs::directory_iterator it(u8path(folder), ec);
    if (ec == std::errc::no_such_file_or_directory) return found;
    if (ec) return fileError("read", folder, ec);
    for (const fs::directory_entry& entry : it) {
        // A folder or a link under a snapshot's name is not one: pruning it
        // would fail (or delete what it points to).
        if (entry.symlink_status(ec).type() != fs::file_type::regular) continue;
        if (auto name = parseName(utf8(entry.path().filename()))) found.push_back(*name);
    }
    return found;
}

Result<Taken> takeSnapshot(const std::string& dbPath, const std::string& folder, Kind kind, const Minute& now,
                           const std::atomic<bool>* cancel) {
    std::error_code ec;
    fs::create_directories(u8path(folder), ec);
    if (ec) return fileError("create", folder, ec);
    auto existing = listSnapshots(folder);
    if (!existing) return existing.error();
    std::vector<std::string> future;
    for (const SnapshotName& n : *existing) {
        if (fromTheFuture(n, now)) future.push_back(fileName(n));
    }
    std::sort(future.begin(), future.end());
    if (kind == Kind::daily && !dailyDue(*existing, now)) return Taken{Taken::notDue, "", future};

    // The first free name of this minute and kind.
    SnapshotName name{now, kind, 1};
    std::string finalPath;
    TmpFile tmp;
    for (;; ++name.seq) {
        finalPath = utf8(u8path(folder) / u8path(fileName(name)));
        if (fs::exists(u8path(finalPath), ec)) {
            if (kind == Kind::daily) return Taken{Taken::notDue, "", future};
            continue;
        }
        std::string error;
        TmpFile::Made made = tmp.create(finalPath + ".tmp", error);
        if (made == TmpFile::Made::ok) break;
        if (made == TmpFile::Made::failed) return Error{error};
        if (kind == Kind::daily) return Taken{Taken::busy, "", future};
    }

    {
        auto src = openReadOnly(dbPath);
        if (!src) return src.error();
        ReadTransaction reading(**src);
        if (Status s = reading.begin(); !s) return s.error();
        if (kind == Kind::daily) {
            if (auto newest = newestDaily(*existing, now)) {
                auto live = documentsDigest(**src);
                if (!live) return live.error();
                auto before = digestOfFile(utf8(u8path(folder) / u8path(fileName(*newest))));
                // A newest snapshot that cannot be read is no reason to skip.
                if (before && *before == *live) return Taken{Taken::unchanged, "", future};
            }
        }
        // The unfinished copy needs neither a journal nor syncs of its own:
        // it is synced once, whole, after its check.
        auto dst = sql::Conn::open(finalPath + ".tmp", SQLITE_OPEN_READWRITE,
                                   "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
        if (!dst) return dst.error();
        if (Status s = copyPages(**src, **dst, kStepPages, cancel,
                                 [&tmp] {
                                     tmp.startWriteOut();
                                     return Status();
                                 });
            !s)
            return s.error();
    }
    {
        // The copy carries the live file's WAL mark; a snapshot is one plain
        // file that opens without companions.
        auto check = sql::Conn::open(finalPath + ".tmp", SQLITE_OPEN_READWRITE, "PRAGMA journal_mode=DELETE;");
        if (!check) return check.error();
        auto verdict = firstText(**check, "PRAGMA quick_check");
        if (!verdict) return verdict.error();
        if (*verdict != "ok") return Error{"the copy failed its check: " + *verdict};
    }
    if (Status s = tmp.sync(); !s) return s.error();
    if (Status s = tmp.rename(finalPath); !s) return s.error();
    if (Status s = prune(folder, now, name); !s) return s.error();
    return Taken{Taken::written, finalPath, future};
}

Status prune(const std::string& folder, const Minute& now, const std::optional<SnapshotName>& written) {
    auto existing = listSnapshots(folder);
    if (!existing) return existing.status();
    std::vector<SnapshotName> keep;
    if (written) keep.push_back(*written);
    // The newest good one: whatever the names say, one copy that can be put
    // back stays. Usually that is the one just written, and nothing is read.
    std::sort(existing->begin(), existing->end(), [](const SnapshotName& a, const SnapshotName& b) { return b < a; });
    for (const SnapshotName& n : *existing) {
        if (fromTheFuture(n, now)) continue;
        if (written && n == *written) break;
        auto verdict = quickCheck(utf8(u8path(folder) / u8path(fileName(n))));
        if (verdict && *verdict == "ok") {
            keep.push_back(n);
            break;
        }
    }
    for (const SnapshotName& n : toPrune(*existing, now, keep)) {
        std::error_code ec;
        const std::string path = utf8(u8path(folder) / u8path(fileName(n)));
        fs::remove(u8path(path), ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return fileError("remove", path, ec);
    }
    return {};
}

void removeLeftovers(const std::string& folder) {
    std::error_code ec;
    std::vector<std::string> unfinished;
    for (fs::directory_iterator it(u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8(it->path().filename());
        const size_t tmp = name.rfind(".tmp");
        if (tmp == std::string::npos || !parseName(name.substr(0, tmp))) continue;
        const std::string companion = name.substr(tmp + 4);
        if (companion.empty() || companion == "-journal" || companion == "-wal" || companion == "-shm")
            unfinished.push_back(utf8(it->path().parent_path() / u8path(name.substr(0, tmp + 4))));
    }
    std::sort(unfinished.begin(), unfinished.end());
    unfinished.erase(std::unique(unfinished.begin(), unfinished.end()), unfinished.end());
    for (const std::string& path : unfinished) {
#ifndef _WIN32
        // A file another process still writes holds its flock.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        TmpFile::removeWithCompanions(path);
        if (fd >= 0) ::close(fd);
#else
        // An open file cannot be deleted: one being written stays.
        std::error_code removed;
        fs::remove(u8path(path), removed);
        if (!removed) TmpFile::removeWithCompanions(path);
#endif
    }
}

Result<std::string> quickCheck(const std::string& path) {
    auto conn = openReadOnly(path);
    if (!conn) return conn.error();
    return firstText(**conn, "PRAGMA quick_check");
}

Result<std::vector<std::string>> unreadableRows(const std::string& path) {
    auto conn = openReadOnly(path);
    if (!conn) return conn.error();
    ReadTransaction reading(**conn);
    if (Status s = reading.begin(); !s) return s.error();
    std::vector<std::string> rows;
    std::string scratch;
    for (const char* table : {"lists", "fields", "items", "groups"}) {
        auto prepared = (*conn)->prepare(std::string("SELECT id, data FROM ") + table + " ORDER BY id");
        if (!prepared) return prepared.error();
        sql::Stmt stmt(*prepared);
        int rc;
        while ((rc = stmt.step()) == SQLITE_ROW) {
            scratch.clear();
            if (!json::appendStored(scratch, stmt.columnText(1), stmt.columnInt64(0)))
                rows.push_back(std::string(table) + " id=" + std::to_string(stmt.columnInt64(0)));
        }
        if (rc != SQLITE_DONE) return sql::engineError((*conn)->db());
    }
    return rows;
}

std::string newestGoodSnapshot(const std::string& folder) {
    auto existing = listSnapshots(folder);
    if (!existing) return {};
    std::sort(existing->begin(), existing->end(), [](const SnapshotName& a, const SnapshotName& b) { return b < a; });
    for (const SnapshotName& n : *existing) {
        std::string path = utf8(u8path(folder) / u8path(fileName(n)));
        auto verdict = quickCheck(path);
        if (verdict && *verdict == "ok") return path;
    }
    return {};
}

namespace {

// The tables and columns a Quillmark database has; a file without them is
// something else.
Status checkTables(sql::Conn& conn) {
    struct Table {
        const char* name;
        std::vector<const char*> columns;
    };
    const Table tables[] = {{"lists", {"id", "data"}},
                            {"fields", {"id", "listId", "data"}},
                            {"items", {"id", "listId", "data"}},
                            {"groups", {"id", "data"}},
                            {"meta", {"key", "value"}}};
    auto prepared = conn.prepare("SELECT name FROM pragma_table_info(?)");
    if (!prepared) return prepared.error();
    for (const Table& t : tables) {
        std::vector<std::string> have;
        {
            sql::Stmt stmt(*prepared);
            stmt.bind(1, std::string_view(t.name));
            int rc;
            while ((rc = stmt.step()) == SQLITE_ROW) have.emplace_back(stmt.columnText(0));
            if (rc != SQLITE_DONE) return sql::engineError(conn.db());
        }
        if (have.empty()) return Error{std::string("文件中没有表 ") + t.name};
        for (const char* column : t.columns) {
            if (std::find(have.begin(), have.end(), column) == have.end())
                return Error{std::string("表 ") + t.name + " 中没有列 " + column};
        }
    }
    return {};
}

// The document tables a restore brings in, in the order it copies them.
struct DocTable {
    const char* name;
    bool withList;
};
constexpr DocTable kDocTables[] = {{"lists", false}, {"fields", true}, {"items", true}, {"groups", false}};

// What the store and the engine make in a Quillmark database: a restore
// passes over these without a word (their rows come in, or are made again
// when the store opens; the recycle bin stays the live one's). Anything else
// in the file is named as left out.
bool ownObject(std::string_view type, std::string_view name) {
    if (name.starts_with("sqlite_")) return true;
    if (type == "table")
        return name == "lists" || name == "fields" || name == "items" || name == "groups" || name == "meta" ||
               name == "views_log" || name == "trash" || name == "trash_rows" || name == "feed" ||
               name == "feed_positions";
    if (type == "index")
        return name == "idx_fields_listId" || name == "idx_items_listId" || name == "idx_trash_deletedAt" ||
               name == "idx_trash_rows_entry";
    if (type == "trigger") return name.starts_with("views_log_") || name.starts_with("feed_");
    return false;
}

Result<std::vector<std::string>> otherObjects(sql::Conn& conn) {
    auto prepared = conn.prepare("SELECT type, name FROM sqlite_master ORDER BY rowid");
    if (!prepared) return prepared.error();
    sql::Stmt stmt(*prepared);
    std::vector<std::string> found;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        const std::string_view type = stmt.columnText(0), name = stmt.columnText(1);
        if (ownObject(type, name)) continue;
        const char* word = type == "table" ? "表" : type == "view" ? "视图" : type == "trigger" ? "触发器" : "索引";
        found.push_back(std::string(word) + " " + std::string(name));
    }
    if (rc != SQLITE_DONE) return sql::engineError(conn.db());
    return found;
}

// Reads every row of `t` on `src` as the store would read it; when `dst` is
// given, writes it there with its id. Gives the count of rows. A row whose id
// is not an integer, or whose data the store could not read, is an error
// that names it.
Result<int64_t> copyRows(sql::Conn& src, sql::Conn* dst, const DocTable& t) {
    const std::string name = t.name;
    auto select = src.prepare("SELECT id, typeof(id), " + std::string(t.withList ? "listId" : "0") + ", data FROM " +
                              name + " ORDER BY id");
    if (!select) return select.error();
    sqlite3_stmt* insert = nullptr;
    if (dst) {
        auto prepared =
            dst->prepare("INSERT INTO " + name +
                         (t.withList ? " (id, listId, data) VALUES (?, ?, ?)" : " (id, data) VALUES (?, ?)"));
        if (!prepared) return prepared.error();
        insert = *prepared;
    }
    sql::Stmt rows(*select);
    std::string scratch;
    int64_t count = 0;
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        const int64_t id = rows.columnInt64(0);
        if (rows.columnText(1) != "integer")
            return Error{"表 " + name + " 的第 " + std::to_string(count + 1) + " 行的 id 不是整数"};
        const std::string_view data = rows.columnText(3);
        scratch.clear();
        if (Status s = json::appendStored(scratch, data, id); !s)
            return Error{"表 " + name + " 中 id=" + std::to_string(id) + " 的行无法读取 (" + s.message() + ")"};
        ++count;
        if (!insert) continue;
        sql::Stmt row(insert);
        row.bind(1, id);
        if (t.withList) row.bind(2, rows.columnInt64(2));
        row.bind(t.withList ? 3 : 2, data);
        if (row.step() != SQLITE_DONE) return sql::engineError(dst->db());
    }
    if (rc != SQLITE_DONE) return sql::engineError(src.db());
    return count;
}

// The next ids of the document tables: past every id the file ever gave out
// (its own counters), so that no id of a deleted document comes back.
Status copySequences(sql::Conn& src, sql::Conn& dst) {
    auto has = firstText(src, "SELECT count(*) FROM sqlite_master WHERE name='sqlite_sequence'");
    if (!has) return has.error();
    if (*has == "0") return {};
    for (const DocTable& t : kDocTables) {
        auto seq = firstText(src, (std::string("SELECT max(0, coalesce(max(CAST(seq AS INTEGER)), 0)) FROM "
                                               "sqlite_sequence WHERE name='") +
                                   t.name + "'")
                                      .c_str());
        if (!seq) return seq.error();
        const std::string_view table = t.name;
        const int64_t value = std::stoll(*seq);
        if (value == 0) continue;
        Status s = sql::run(dst, "UPDATE sqlite_sequence SET seq=max(seq, ?) WHERE name=?", [&](sql::Stmt& stmt) {
            stmt.bind(1, value);
            stmt.bind(2, table);
        });
        if (!s) return s;
        if (sqlite3_changes(dst.db()) > 0) continue;
        s = sql::run(dst, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", [&](sql::Stmt& stmt) {
            stmt.bind(1, table);
            stmt.bind(2, value);
        });
        if (!s) return s;
    }
    return {};
}

Status copyMeta(sql::Conn& src, sql::Conn& dst, const std::vector<std::string>& userKeys) {
    auto read = src.prepare("SELECT value FROM meta WHERE key=?");
    if (!read) return read.error();
    auto write =
        dst.prepare("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!write) return write.error();
    auto put = [&](std::string_view key, std::string_view value) -> Status {
        sql::Stmt stmt(*write);
        stmt.bind(1, key);
        stmt.bind(2, value);
        if (stmt.step() != SQLITE_DONE) return sql::engineError(dst.db());
        return {};
    };
    for (const std::string& key : userKeys) {
        sql::Stmt stmt(*read);
        stmt.bind(1, key);
        const int rc = stmt.step();
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) return sql::engineError(src.db());
        if (Status s = put(key, stmt.columnText(0)); !s) return s;
    }
    return put(kSeededKey, "1");
}

Result<int64_t> pageSize(const std::string& path) {
    auto conn = openReadOnly(path);
    if (!conn) return conn.error();
    auto size = firstText(**conn, "PRAGMA page_size");
    if (!size) return size.error();
    return std::stoll(*size);
}

}  // namespace

Result<RestoreCounts> restore(const std::string& dbPath, const std::string& source, const std::string& folder,
                              const Minute& now, const std::function<void(const std::string&)>& snapshotFailed,
                              const std::vector<std::string>& userMetaKeys, const RestoreHook& hook) {
    auto step = [&hook](std::string_view name) { return hook ? hook(name) : Status(); };
    std::error_code ec;
    if (!fs::is_regular_file(u8path(source), ec)) {
        return Error{"open " + source + ": " + (ec ? ec.message() : std::string("not a file"))};
    }
    if (fs::equivalent(u8path(source), u8path(dbPath), ec)) return Error{source + " 就是当前的数据库文件"};

    auto src = openReadOnly(source);
    if (!src) return src.error();
    // Everything below reads the file at one point in time.
    ReadTransaction reading(**src);
    if (Status s = reading.begin(); !s) return Error{source + ": " + s.message()};
    if (Status s = step("check"); !s) return s.error();
    auto verdict = firstText(**src, "PRAGMA quick_check");
    if (!verdict) return Error{source + ": " + verdict.message()};
    if (*verdict != "ok") return Error{source + " 未通过完整性检查: " + *verdict};
    if (Status s = checkTables(**src); !s) return Error{source + ": " + s.message()};
    RestoreCounts counts;
    int64_t* countOf[] = {&counts.lists, &counts.fields, &counts.items, &counts.groups};
    for (size_t i = 0; i < std::size(kDocTables); ++i) {
        auto n = copyRows(**src, nullptr, kDocTables[i]);
        if (!n) return Error{source + ": " + n.message()};
        *countOf[i] = *n;
    }
    auto ignored = otherObjects(**src);
    if (!ignored) return ignored.error();
    counts.ignored = std::move(*ignored);

    if (Status s = step("snapshot"); !s) return s.error();
    if (fs::exists(u8path(dbPath), ec)) {
        auto taken = takeSnapshot(dbPath, folder, Kind::beforeRestore, now);
        if (!taken) snapshotFailed(taken.message());
        if (taken) counts.future = taken->future;
    }

    // The new database, beside the live one and written only by this restore.
    if (Status s = step("schema"); !s) return s.error();
    const std::string building = dbPath + ".restore.tmp";
    TmpFile tmp;
    std::string error;
    TmpFile::Made made = tmp.create(building, error);
    if (made == TmpFile::Made::exists) {
        // Left by a restore that did not finish: nothing else writes it.
        TmpFile::removeWithCompanions(building);
        made = tmp.create(building, error);
    }
    if (made == TmpFile::Made::exists) return Error{"create " + building + ": " + std::strerror(EEXIST)};
    if (made == TmpFile::Made::failed) return Error{error};
    // A page copy into a database in WAL mode needs its page size.
    auto live = pageSize(dbPath);
    const std::string pragmas = "PRAGMA page_size=" + std::to_string(live && *live > 0 ? *live : 4096) +
                                "; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;";
    {
        auto dst = sql::Conn::open(building, SQLITE_OPEN_READWRITE, pragmas.c_str());
        if (!dst) return dst.error();
        if (Status s = (*dst)->exec(storeSchema()); !s) return s.error();
        if (Status s = (*dst)->exec("BEGIN"); !s) return s.error();
        for (const DocTable& t : kDocTables) {
            if (Status s = step(t.name); !s) return s.error();
            auto n = copyRows(**src, dst->get(), t);
            if (!n) return Error{source + ": " + n.message()};
        }
        if (Status s = step("sequence"); !s) return s.error();
        if (Status s = copySequences(**src, **dst); !s) return s.error();
        if (Status s = step("meta"); !s) return s.error();
        if (Status s = copyMeta(**src, **dst, userMetaKeys); !s) return s.error();
        if (Status s = (*dst)->exec("COMMIT"); !s) return s.error();
    }

    auto built = openReadOnly(building);
    if (!built) return built.error();
    auto dst = sql::Conn::open(dbPath);
    if (!dst) return dst.error();
    // The feed's head before: the copied feed restarts past it (feed.h), so
    // that every reader of the feed reads everything again.
    const auto before = feed::head(**dst);
    // One write transaction of the live database: it ends with every page of
    // the new one in place, or rolls back and leaves the database as it was.
    if (Status s = step("copy"); !s) return s.error();
    if (Status s = copyPages(**built, **dst, kStepPages, nullptr, [&step] { return step("copy"); }); !s)
        return s.error();
    if (Status s = feed::restarted(**dst, before ? *before : 0); !s) return s.error();
    return counts;
}

}  // namespace qm::backup
