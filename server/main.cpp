// The host: command line, database beside the executable, import or sample
// list, the routes and the client's files on one multiplexer, the first free
// loopback port, the browser, then the tray until the user quits.
//
// Exit status 2 for a bad command line, 0 otherwise: a failure at start is
// shown to the user (message box, or stderr on Linux) and ends the process
// normally. Once the store is open it is closed on every way out.
#include <httplib.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup_commands.h"
#include "embedded.h"
#include "handlers.h"
#include "http_server.h"
#include "icon.h"
#include "import.h"
#include "mux.h"
#include "platform.h"
#include "seed.h"
#include "static_files.h"
#include "store.h"
#include "trash.h"
#include "tray_menu.h"

namespace {

using namespace qm;

constexpr int firstPort = 31234;
constexpr int lastPort = 31283;

constexpr const char* usage =
    "Usage of quillmark:\n"
    "  -export string\n"
    "    \t导出全部数据到JSON文件（-import 可读）后退出\n"
    "  -import string\n"
    "    \t导入JSON数据文件（替换 lists/fields/items）\n"
    "  -restore string\n"
    "    \t从快照或数据库文件恢复全部数据（先为当前数据留快照）\n";

struct CommandLine {
    // Each "" when absent; at most one of them is given.
    std::string import;
    std::string exportTo;
    std::string restore;
    // -export was given, even with an empty value: it asks for a file and
    // never starts the server.
    bool exporting = false;
};

enum class Parsed { run, help, bad };

// Options take one or two dashes, and a value after "=" or as the next
// argument. Parsing stops at the first argument that is not an option, or
// after a lone "--"; what follows is ignored, options included.
Parsed parseCommandLine(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') return Parsed::run;
        size_t dashes = arg[1] == '-' ? 2 : 1;
        if (arg == "--") return Parsed::run;
        std::string name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            error = "bad flag syntax: " + arg;
            return Parsed::bad;
        }
        std::string value;
        bool hasValue = false;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "h" || name == "help") return Parsed::help;
        std::string* target = name == "import"    ? &out.import
                              : name == "export"  ? &out.exportTo
                              : name == "restore" ? &out.restore
                                                  : nullptr;
        if (!target) {
            error = "flag provided but not defined: -" + name;
            return Parsed::bad;
        }
        if (!hasValue) {
            if (i + 1 == args.size()) {
                error = "flag needs an argument: -" + name;
                return Parsed::bad;
            }
            value = args[++i];
        }
        *target = value;
        if (target == &out.exportTo) out.exporting = true;
    }
    const int tasks = int{!out.import.empty()} + int{out.exporting} + int{!out.restore.empty()};
    if (tasks > 1) {
        error = "only one of -export, -import and -restore can be given";
        return Parsed::bad;
    }
    return Parsed::run;
}

// todo.db in the executable's folder, or in the current folder when the
// executable's own path is unknown.
std::string dbPath() {
    std::string exe = platform::executablePath();
    size_t sep = exe.find_last_of("/\\");
    if (sep == std::string::npos) return "todo.db";
    return exe.substr(0, sep + 1) + "todo.db";
}

// Imports the file, or writes the sample list when there is none to import
// (and nothing was restored). On failure the user has been told and start-up
// must end.
bool prepareData(Store& store, const std::string& importPath, bool restored) {
    if (restored) return true;
    if (importPath.empty()) {
        Status seeded = seedIfNeeded(store);
        if (!seeded) platform::alertErr("初始化模板写入失败: " + seeded.message());
        return seeded.ok();
    }
    Result<ImportCounts> counts = ImportFromJSON(store, importPath, [] { host::snapshotBeforeImport(dbPath()); });
    if (!counts) {
        platform::alertErr("导入失败: " + counts.message());
        return false;
    }
    platform::alert("导入完成: 列表=" + std::to_string(counts->lists) + " 字段=" + std::to_string(counts->fields) +
                    " 事项=" + std::to_string(counts->items));
    return true;
}

// The browser's tab icon is the tray's drawing, at the sizes a tab, a
// bookmark and a shortcut pick from; drawn once, before serving.
void registerFavicon(http::Mux& mux) {
    auto ico = std::make_shared<const std::vector<uint8_t>>(iconFile(std::array{16, 32, 48}));
    mux.handle("GET", "/favicon.ico", [ico](const httplib::Request&, httplib::Response& res, const http::PathParams&) {
        res.set_content(reinterpret_cast<const char*>(ico->data()), ico->size(), "image/x-icon");
    });
}

int startAndServe(const CommandLine& commandLine) {
    Result<http::StaticTree> web = http::StaticTree::open(embedded::files(), "web");
    if (!web) {
        platform::alertErr("内嵌资源初始化失败: " + web.message());
        return 0;
    }
    // A restore replaces the file before the store opens it.
    const bool restoring = !commandLine.restore.empty();
    if (restoring && !host::restoreCommand(dbPath(), commandLine.restore)) return 0;
    Result<std::unique_ptr<Store>> opened = Store::openStore(dbPath());
    if (!opened) {
        platform::alertErr("数据库初始化失败: " + opened.message());
        return 0;
    }
    // From here on the store closes on every way out, with this pointer.
    std::unique_ptr<Store> store = std::move(*opened);
    if (!prepareData(*store, commandLine.import, restoring)) return 0;
    // The recycle bin's entries older than 30 days go at start (and daily).
    trash::Bin bin(*store, trash::binClock);
    if (Status s = bin.open(); !s) {
        platform::alertErr("回收站初始化失败: " + s.message());
        return 0;
    }

    http::Mux mux;
    http::registerAPI(mux, *store, bin);
    registerFavicon(mux);
    mux.fallback([&web](const auto& req, auto& res, const http::PathParams&) { web->serve(req, res); });

    http::HttpServer server(mux);
    Result<int> port = server.listenOnFirstFree(firstPort, lastPort);
    if (!port) {
        platform::alertErr("服务启动失败: 31234~31283 端口均被占用");
        return 0;
    }
    // The listener exists before the browser starts, so its first request
    // always finds the server.
    std::thread serving([&server] {
        if (Status s = server.serve(); !s) platform::alertErr("服务停止: " + s.message());
    });
    const std::string pageURL = "http://127.0.0.1:" + std::to_string(*port);
    platform::announceURL(pageURL);
    (void)platform::openBrowser(pageURL);  // "打开页面" in the tray can retry
    std::unique_ptr<backup::SnapshotCare> snapshots = host::startSnapshotCare(dbPath());

    trash::DailyPurge binPurge(bin);

    runTray(pageURL, *store);
    snapshots->stop();
    binPurge.stop();

    // Requests still in flight finish before the database closes under them.
    server.stop();
    serving.join();
    store->close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine commandLine;
    std::string error;
    switch (parseCommandLine(platform::arguments(argc, argv), commandLine, error)) {
        case Parsed::help: std::fputs(usage, stderr); return 0;
        case Parsed::bad: std::fprintf(stderr, "%s\n%s", error.c_str(), usage); return 2;
        case Parsed::run: break;
    }
    if (commandLine.exporting) return host::exportCommand(dbPath(), commandLine.exportTo);
    return startAndServe(commandLine);
}
