// The file handler over the client's files carried in the binary, compared
// byte for byte with web/ on disk (whatever the client's files hold).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace qmtest {
namespace {

// Every file below web/ that is carried: "/js/app.js" -> its bytes.
std::map<std::string, std::string> webFiles() {
    // Keys start with a slash, so they double as request targets. The map also keeps them sorted,
    // which makes the order of requests stable.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(webDir())) {
        std::string rel = fs::relative(e.path(), webDir()).generic_string();
        // A dot name is left out at any depth: the first test catches ".x" at the top, the second
        // "js/.x" or anything inside "js/.x/".
        bool hidden = rel.front() == '.' || rel.find("/.") != std::string::npos;
        if (e.is_regular_file() && !hidden) out["/" + rel] = readFile(e.path().string());
    }
    return out;
}

// Returns "" for an extension it does not know. The caller then skips the Content-Type check
// instead of expecting an empty header.
std::string expectedType(const std::string& path) {
    auto ends = [&](const char* ext) { return path.ends_with(ext); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".md") || ends(".txt")) return "text/plain; charset=utf-8";
    return "";
}

// Googletest builds a new fixture for each test, so every test talks to its own server and reads
// web/ again.
class StaticTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test sends requests to
        // a port that never opened.
        ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
        files = webFiles();
        // The tests read files["/index.html"] with operator[], which would insert an empty string
        // for a missing key and compare bodies against that.
        ASSERT_TRUE(files.count("/index.html")) << "web/index.html is missing";
    }
    Reply get(const std::string& target, const Headers& headers = {}) {
        return request(fresh.port(), "GET", target, "", headers);
    }

    FreshServer fresh;
    std::map<std::string, std::string> files;
};

TEST_F(StaticTest, ServesEveryFileOfWebWithItsTypeAndNoValidators) {
    for (const auto& [path, bytes] : files) {
        SCOPED_TRACE(path);
        // "/index.html" itself answers with a redirect to "./", so its bytes have to be fetched
        // through "/".
        Reply r = get(path == "/index.html" ? "/" : path);
        EXPECT_EQ(r.status, 200);
        // EXPECT_TRUE over == keeps a mismatch from printing two whole files, as EXPECT_EQ would.
        EXPECT_TRUE(r.body == bytes) << "served bytes differ from web" << path;
        if (!expectedType(path).empty()) {
            EXPECT_EQ(r.header("Content-Type"), expectedType(path));
        }
        EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
        EXPECT_FALSE(r.has("Last-Modified"));
        EXPECT_FALSE(r.has("ETag"));
        EXPECT_FALSE(r.has("Content-Encoding"));
    }
    // Compression is never applied, whatever the browser accepts.
    Reply gz = get("/", {{"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_FALSE(gz.has("Content-Encoding"));
    EXPECT_TRUE(gz.body == files["/index.html"]);
}

TEST_F(StaticTest, AnyMethodReachesTheFiles) {
    for (const char* method : {"POST", "DELETE", "OPTIONS", "TRACE"}) {
        SCOPED_TRACE(method);
        Reply r = request(fresh.port(), method, "/");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body == files["/index.html"]);
    }
    // HEAD goes over a raw connection so the test can go on listening after the headers.
    // Content-Length must still give the file's full size, while no body bytes may follow.
    Connection c(fresh.port());
    c.sendRaw(requestText(fresh.port(), "HEAD", "/css/style.css"));
    Reply head = c.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(files["/css/style.css"].size()));
    EXPECT_TRUE(c.quiet(std::chrono::milliseconds(200))) << "HEAD sent a body";
}

TEST_F(StaticTest, RedirectsIndexAndFolderPaths) {
    // Locations are relative and resolve against the requested URL: "/js" with "js/" leads to
    // "/js/", and "/js/app.js/" with "../app.js" leads to "/js/app.js". The query must be carried
    // over, since a relative Location without one would lose it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "./"},
        {"/index.html?x=1", "./?x=1"},
        {"/js/index.html", "./"},
        {"/js", "js/"},
        {"/assets?a=b", "assets/?a=b"},
        {"/js/app.js/", "../app.js"},
        {"/css/style.css/?v=2", "../style.css?v=2"},
    };
    for (const auto& [target, location] : cases) {
        SCOPED_TRACE(target);
        Reply r = get(target);
        EXPECT_EQ(r.status, 301);
        EXPECT_EQ(r.header("Location"), location);
    }
}

TEST_F(StaticTest, FolderWithoutIndexListsItsEntries) {
    // Expected entries straight from the disk: files and sub-folders, sorted.
    for (const std::string folder : {"/js/", "/assets/", "/"}) {
        SCOPED_TRACE(folder);
        // A folder with its own index.html is not expected to give a listing. The root is let
        // through because its branch below checks that the index is served.
        if (folder != "/" && files.count(folder + "index.html")) continue;
        std::set<std::string> entries;
        for (const auto& [path, bytes] : files) {
            if (!path.starts_with(folder)) continue;
            std::string rest = path.substr(folder.size());
            size_t slash = rest.find('/');
            // For "/js/", a file "/js/lib/a.js" gives the rest "lib/a.js" and so the entry "lib/".
            // The set folds all files of one sub-folder into a single entry and sorts them by
            // bytes.
            entries.insert(slash == std::string::npos ? rest : rest.substr(0, slash + 1));
        }
        if (entries.empty()) continue;
        Reply r = get(folder);
        if (folder == "/") {
            // The root has index.html, so it is served instead of a listing.
            EXPECT_TRUE(r.body == files["/index.html"]);
            continue;
        }
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
        std::string expected;
        for (const auto& e : entries) expected.append("<a href=\"").append(e).append("\">").append(e).append("</a>\n");
        // Only the block of links is compared, in exact order and with nothing between the
        // entries; the markup around it is free to change.
        EXPECT_NE(r.body.find("<pre>\n" + expected + "</pre>"), std::string::npos) << r.body;
    }
}

TEST_F(StaticTest, MissingPathsAreNotFound) {
    for (const char* target : {"/nope", "/js/nope.js", "/nope/", "/api", "/api/", "/index.htm"}) {
        SCOPED_TRACE(target);
        Reply r = get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "404 page not found\n");
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(StaticTest, ByteRanges) {
    const std::string& page = files["/index.html"];
    const size_t n = page.size();
    // The cases cut the page at offsets up to 10 and count 3 bytes back from its end, so a shorter
    // page would change their meaning or make substr throw.
    ASSERT_GT(n, 20u);
    const std::string size = std::to_string(n);
    struct RangeCase {
        std::string range;
        int status;
        std::string contentRange;  // "" when none is expected
        std::string body;
    };
    const std::vector<RangeCase> cases = {
        {"bytes=0-4", 206, "bytes 0-4/" + size, page.substr(0, 5)},
        {"bytes=5-", 206, "bytes 5-" + std::to_string(n - 1) + "/" + size, page.substr(5)},
        {"bytes=-3", 206, "bytes " + std::to_string(n - 3) + "-" + std::to_string(n - 1) + "/" + size,
         page.substr(n - 3)},
        {"bytes=10-999999999", 206, "bytes 10-" + std::to_string(n - 1) + "/" + size, page.substr(10)},
        {"bytes=-999999999", 206, "bytes 0-" + std::to_string(n - 1) + "/" + size, page},
        {"bytes=0-1, " + size + "-", 206, "bytes 0-1/" + size, page.substr(0, 2)},  // the past-end part drops
        {"bytes=" + size + "-", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
        // A suffix of no bytes selects nothing.
        {"bytes=-0", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
        {"bytes=-0,0-1", 206, "bytes 0-1/" + size, page.substr(0, 2)},
        {"bytes=5-2", 416, "", ""},
        {"pages=0-1", 416, "", ""},
        {"bytes=0-,0-", 200, "", page},  // more than the file: sent once, whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        Reply r = get("/", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Range"), c.contentRange);
        // For the malformed ranges the table leaves the body empty, which means unchecked here,
        // not that an empty body is expected.
        if (c.status != 416 || !c.body.empty()) {
            EXPECT_TRUE(r.body == c.body) << r.body.substr(0, 80);
        }
    }
    // Without a modification time or an ETag no If-Range matches.
    Reply ifRange = get("/", {{"Range", "bytes=0-4"}, {"If-Range", "\"x\""}});
    EXPECT_EQ(ifRange.status, 200);
    EXPECT_TRUE(ifRange.body == page);
}

TEST_F(StaticTest, MultipleRangesComeAsMultipartByteranges) {
    const std::string& page = files["/index.html"];
    const std::string size = std::to_string(page.size());
    Reply r = get("/", {{"Range", "bytes=0-2,-4"}});
    ASSERT_EQ(r.status, 206);
    const std::string type = r.header("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    // A starts-with test. It has to be fatal, because the substr below takes whatever follows the
    // prefix as the boundary.
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    const std::string boundary = type.substr(prefix.size());
    // For a page of 100 bytes the suffix "-4" becomes "96-99".
    const std::string last = std::to_string(page.size() - 4) + "-" + std::to_string(page.size() - 1);
    // The boundary is taken from the answer, so the rest can be compared exactly. The line break
    // after each part's bytes belongs to the next delimiter, and the last delimiter ends in two
    // extra dashes.
    const std::string expected = "--" + boundary + "\r\nContent-Range: bytes 0-2/" + size +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page.substr(0, 3) + "\r\n--" +
                                 boundary + "\r\nContent-Range: bytes " + last + "/" + size +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page.substr(page.size() - 4) +
                                 "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(r.body, expected);
    // The length counts the delimiters and part headers too, not just the seven bytes asked for.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));
}

}  // namespace
}  // namespace qmtest
