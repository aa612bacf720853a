// Start-up paths of the real binary: command line, database beside the
// executable, import, ports, messages and exit statuses. These tests take the
// server's whole port range, so CTest runs them alone (RUN_SERIAL).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace qmtest {
namespace {

// Each test starts the server binary in a temporary folder that holds its database, then judges it
// by its port, output, HTTP answers and exit status. A port of 0 means it never served; such a run
// is collected with wait(), while a serving one is ended with stop(). State lives in the folder,
// not the process, so starting a second Server on the same TempDir shows what an earlier run left
// behind. Most expectations compare whole messages, so a change of wording in the program has to
// be made here too.
constexpr const char* kUsage =
    "Usage of quillmark:\n"
    "  -export string\n"
    "    \t导出全部数据到JSON文件（-import 可读）后退出\n"
    "  -import string\n"
    "    \t导入JSON数据文件（替换 lists/fields/items）\n"
    "  -restore string\n"
    "    \t从快照或数据库文件恢复全部数据（先为当前数据留快照）\n";
constexpr const char* kSample = "示例列表";

std::string lists(int port) { return request(port, "GET", "/api/lists").body; }

TEST(StartupTest, FreshStartServesTheSampleListAndClosesTheDatabaseOnSigterm) {
    // Two folders, so that a database placed by the current folder can be told from one placed by
    // the executable.
    TempDir dir, elsewhere;
    Server server(dir.path(), {}, elsewhere.path());
    ASSERT_GT(server.port(), 0) << server.stderrText();
    // The whole of stdout is compared: the address line and nothing else.
    EXPECT_EQ(server.stdoutText(), "http://127.0.0.1:" + std::to_string(server.port()) + "\n");
    EXPECT_NE(lists(server.port()).find(kSample), std::string::npos);
    // todo.db lies beside the executable, not in the current folder.
    EXPECT_TRUE(fs::exists(dir.file("todo.db")));
    EXPECT_FALSE(fs::exists(elsewhere.file("todo.db")));
    // An idle keep-alive connection does not hold the exit up for long.
    Connection idle(server.port());
    // One full exchange comes first, so that the server is left holding a connection that has been
    // served and is now waiting for a next request.
    idle.sendRaw(requestText(server.port(), "GET", "/api/lists"));
    ASSERT_EQ(idle.read().status, 200);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // Checked after stop(), so it covers messages from the shutdown as well as the start.
    EXPECT_EQ(server.stderrText(), "");
    // The last connection closed cleanly: SQLite removed its log files.
    EXPECT_FALSE(fs::exists(dir.file("todo.db-wal")));
    EXPECT_FALSE(fs::exists(dir.file("todo.db-shm")));
}

TEST(StartupTest, SecondInstanceTakesTheNextPortOnTheSameDatabase) {
    TempDir dir;
    Server first(dir.path());
    Server second(dir.path());
    ASSERT_GT(first.port(), 0) << first.stderrText();
    // Ports are tried upwards from 31234, so the later instance must land above the first, though
    // not necessarily on the very next port if something else holds that one.
    ASSERT_GT(second.port(), first.port()) << second.stderrText();
    EXPECT_LE(second.port(), 31283);
    Reply posted = request(first.port(), "POST", "/api/groups", R"({"name":"shared"})");
    EXPECT_EQ(posted.status, 200);
    // Written through the first process and read through the second, which shows that both use one
    // database.
    EXPECT_EQ(request(second.port(), "GET", "/api/groups").body, "[{\"id\":1,\"name\":\"shared\"}]\n");
    // One sample list: the second start found the marker.
    std::string all = lists(second.port());
    // The first and last occurrence coincide, so the name appears at most once; a second seeding
    // would put them at different offsets.
    EXPECT_EQ(all.find(kSample), all.rfind(kSample));
}

TEST(StartupTest, AllPortsBusyEndsWithoutServing) {
    // Held the way a careless server would hold them: with SO_REUSEPORT too,
    // which would let a second socket with that option share the port.
    std::vector<int> held;
    // Both ends are included, which makes 50 ports. The bounds must match the server's own range
    // and the message expected below; one port left free would let the server start.
    for (int port = 31234; port <= 31283; ++port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A port that something else holds already is just as busy.
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 4) == 0) {
            held.push_back(fd);
        } else {
            // Whatever made bind or listen fail still has the port, so only this unused descriptor
            // needs closing.
            close(fd);
        }
    }
    TempDir dir;
    Server server(dir.path());
    EXPECT_EQ(server.port(), 0);
    // The status is 0 although nothing was served; the failure shows only on stderr.
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.stderrText(), "Quillmark: 服务启动失败: 31234~31283 端口均被占用\n");
    EXPECT_EQ(server.stdoutText(), "");
    // Released only after the server has exited, since a port freed earlier could still be taken
    // by it.
    for (int fd : held) close(fd);
}

TEST(StartupTest, ImportReplacesTheDataAndServesWithoutTheSample) {
    TempDir dir, cwd;
    // The file goes into the current folder and not beside the executable, so the import succeeds
    // only if the path is resolved against the former.
    fs::copy_file(fixture("data.json"), cwd.file("data.json"));
    {
        // A relative path resolves against the current folder.
        Server server(dir.path(), {"-import", "data.json"}, cwd.path());
        ASSERT_GT(server.port(), 0) << server.stderrText();
        // The message counts three imported lists, while /api/lists answers with two of them, ids
        // 1 and 3.
        EXPECT_EQ(server.stderrText(), "Quillmark: 导入完成: 列表=3 字段=3 事项=3\n");
        EXPECT_EQ(lists(server.port()),
                  R"([{"id":1,"name":"A","order":1},{"archived":false,"id":3,"n":1.5,"name":"C"}])"
                  "\n");
        EXPECT_EQ(server.stop(), 0);
    }
    // The import marked the database as seeded.
    Server again(dir.path());
    ASSERT_GT(again.port(), 0);
    EXPECT_EQ(lists(again.port()).find(kSample), std::string::npos);
}

TEST(StartupTest, FailedImportEndsWithoutServingAndKeepsTheData) {
    TempDir dir;
    dir.write("bad.json", "{\"lists\": [");
    // The list is valid but the item's id is a string, which is reported as a missing id. An
    // import that wrote the lists before checking the items would lose the sample list and fail
    // the last check.
    dir.write("noid.json", R"({"lists":[{"id":1}],"items":[{"id":"7"}]})");
    // Files that are not exports: each once emptied the database and reported success.
    dir.write("null.json", "null");
    dir.write("empty.json", "{}");
    dir.write("package.json", R"({"name":"app","version":"1.0.0","scripts":{"test":"node --test"}})");
    // The two names differ only in case and are treated as the same member, so the file is
    // ambiguous.
    dir.write("twice.json", R"({"lists":[],"LISTS":[{"id":1}]})");
    // This is the largest signed 64-bit integer, so it parses as one, but it lies beyond 2^53 - 1
    // = 9007199254740991, up to which a double holds every integer exactly.
    dir.write("huge.json", R"({"lists":[{"id":9223372036854775807}]})");
    {
        // A first start puts the sample list into the database, giving the failed imports
        // something to destroy. The scope ends this server before they run.
        Server seeded(dir.path());
        ASSERT_GT(seeded.port(), 0);
    }
    struct Case {
        std::string file;
        // Only the start is compared, because the parser's or the system's own wording follows in
        // some cases.
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        {dir.file("bad.json"), "Quillmark: 导入失败: JSON解析失败: "},
        {dir.file("noid.json"), "Quillmark: 导入失败: items 中存在缺少 id 的记录\n"},
        {dir.file("absent.json"), "Quillmark: 导入失败: "},
        {dir.file("null.json"), "Quillmark: 导入失败: JSON解析失败: cannot read null as an import file\n"},
        {dir.file("empty.json"), "Quillmark: 导入失败: 不是导出文件: 需要一个含有 lists、fields 或 items 的对象\n"},
        {dir.file("package.json"), "Quillmark: 导入失败: 不是导出文件: 需要一个含有 lists、fields 或 items 的对象\n"},
        {dir.file("twice.json"), "Quillmark: 导入失败: 成员 LISTS 与 lists 重复，无法确定导入哪一个\n"},
        {dir.file("huge.json"),
         "Quillmark: 导入失败: lists 中的 id 超出范围: 9223372036854775807 "
         "(须在 -9007199254740991 到 9007199254740991 之间)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Server server(dir.path(), {"-import=" + c.file});
        EXPECT_EQ(server.port(), 0);
        EXPECT_EQ(server.wait(), 0);
        EXPECT_TRUE(server.stderrText().starts_with(c.messageStart)) << server.stderrText();
    }
    Server after(dir.path());
    ASSERT_GT(after.port(), 0);
    // The sample list has outlived all eight failed imports on the same database.
    EXPECT_NE(lists(after.port()).find(kSample), std::string::npos);
}

TEST(StartupTest, UnopenableDatabaseEndsWithTheMessage) {
    // Root may write anywhere, so a folder stands where the file must go.
    TempDir dir;
    fs::create_directory(dir.file("todo.db"));
    Server server(dir.path());
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(server.wait(), 0);
    EXPECT_TRUE(server.stderrText().starts_with("Quillmark: 数据库初始化失败: ")) << server.stderrText();
    // The message must be longer than its prefix and newline, so a reason has to follow the colon.
    EXPECT_GT(server.stderrText().size(), std::string("Quillmark: 数据库初始化失败: \n").size());
}

TEST(StartupTest, CommandLine) {
    TempDir dir;
    const std::string data = fixture("data.json");
    const std::string imported = "Quillmark: 导入完成: 列表=3 字段=3 事项=3\n";
    struct Case {
        std::vector<std::string> args;
        int exit;         // -1: serves, then stopped with status 0
        std::string err;  // the whole of stderr
    };
    // Usage errors exit with 2 and print the usage after the message, and a bad flag stops the run
    // before a valid import ahead of it is done. Parsing ends at "--", at "-" or at the first
    // plain word, so the "-x" after "serve" is not reported. A repeated flag takes its last value:
    // /nonexistent.json is never opened. An empty -import or -restore counts as not given, but an
    // empty -export is an error.
    const std::vector<Case> cases = {
        {{"-h"}, 0, kUsage},
        {{"--help"}, 0, kUsage},
        {{"-help=1"}, 0, kUsage},
        {{"-x"}, 2, std::string("flag provided but not defined: -x\n") + kUsage},
        {{"--import"}, 2, std::string("flag needs an argument: -import\n") + kUsage},
        {{"---import=x"}, 2, std::string("bad flag syntax: ---import=x\n") + kUsage},
        {{"-=x"}, 2, std::string("bad flag syntax: -=x\n") + kUsage},
        {{"-import", data, "-x"}, 2, std::string("flag provided but not defined: -x\n") + kUsage},
        {{"-import="}, -1, ""},
        {{"serve", "-x"}, -1, ""},
        {{"--", "-x"}, -1, ""},
        {{"-", "-import", data}, -1, ""},
        {{"--import", data}, -1, imported},
        {{"-import=" + data}, -1, imported},
        {{"--import=/nonexistent.json", "-import", data}, -1, imported},
        {{"--export"}, 2, std::string("flag needs an argument: -export\n") + kUsage},
        {{"-restore"}, 2, std::string("flag needs an argument: -restore\n") + kUsage},
        {{"-export", "x.json", "-import", data},
         2,
         std::string("only one of -export, -import and -restore can be given\n") + kUsage},
        {{"--restore=x.db", "-export=y.json"},
         2,
         std::string("only one of -export, -import and -restore can be given\n") + kUsage},
        // An empty file name is no export to serve after.
        {{"-export="}, 1, "Quillmark: 导出失败: 没有给出文件名\n"},
        {{"--restore="}, -1, ""},
        {{"--export", dir.file("x.json")},
         1,
         "Quillmark: 导出失败: open " + dir.file("todo.db") + ": unable to open database file\n"},
        {{"-restore=" + dir.file("none.db")},
         0,
         "Quillmark: 恢复失败: open " + dir.file("none.db") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        fs::remove(dir.file("todo.db"));
        Server server(dir.path(), c.args);
        if (c.exit == -1) {
            EXPECT_GT(server.port(), 0);
            EXPECT_EQ(server.stop(), 0);
        } else {
            EXPECT_EQ(server.port(), 0);
            EXPECT_EQ(server.wait(), c.exit);
        }
        // Compared once the process has ended, so the text is complete; an empty expectation also
        // proves that no import was reported.
        EXPECT_EQ(server.stderrText(), c.err);
    }
}

}  // namespace
}  // namespace qmtest
