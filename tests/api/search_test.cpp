// GET /api/search on the real server over loopback, on a copy of
// tests/api/fixtures/search.json: what it answers, and how it takes bad input.
// What matches and in which order is tested on the store (unit/search_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace qmtest {
namespace {

constexpr const char* kJSON = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kTooLong = "搜索内容不能超过 200 个字符\n";
constexpr const char* kBadLimit = "limit 应为正整数\n";

class SearchRouteTest : public ::testing::Test {
protected:
    SearchRouteTest() : fresh({"-import", fixture("search.json")}) {}

    Reply get(const std::string& target) { return request(fresh.port(), "GET", target); }

    // The body of GET /api/items/{id} for each id, as one JSON array.
    std::string itemsArray(const std::vector<int>& ids) {
        std::string out = "[";
        for (int id : ids) {
            Reply r = get("/api/items/" + std::to_string(id));
            EXPECT_EQ(r.status, 200);
            if (out.size() > 1) out += ',';
            out += r.body.substr(0, r.body.size() - 1);
        }
        return out + "]\n";
    }

    static std::string repeat(const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    }

    FreshServer fresh;
};

TEST_F(SearchRouteTest, AnswersTheItemDocumentsBestFirst) {
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    struct Case {
        std::string target;
        std::vector<int> ids;
    } cases[] = {
        {"/api/search?q=%E6%8A%A5%E5%91%8A", {1, 2}},                // 报告
        {"/api/search?q=%E6%8A%A5%E5%91%8A&archived=1", {6, 1, 2}},  // and the archived list's
        {"/api/search?q=%E6%8A%A5%E5%91%8A&archived=true", {1, 2}},
        {"/api/search?q=%E6%8A%A5%E5%91%8A&limit=1", {1}},
        {"/api/search?q=%E6%8A%A5%E5%91%8A&limit=500", {1, 2}},          // read as 200
        {"/api/search?q=%EF%BC%A1%EF%BC%A2%EF%BC%A3%EF%BC%91", {4, 3}},  // ＡＢＣ１
        {"/api/search?q=DRAFT+%E5%AD%A3%E5%BA%A6", {1}},                 // "DRAFT 季度", + as space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Reply r = get(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), kJSON);
        EXPECT_EQ(r.body, itemsArray(c.ids));
    }
}

TEST_F(SearchRouteTest, BadInputIsEmptyOrAPlainMessageNeverAServerError) {
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    const std::string han = "%E6%8A%A5";  // 报, one code point of three bytes
    struct Case {
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        // Blank: no words, no items.
        {"/api/search", 200, "[]\n"},
        {"/api/search?q=", 200, "[]\n"},
        {"/api/search?q=%20%09%20", 200, "[]\n"},
        {"/api/search?q=%E3%80%80", 200, "[]\n"},  // ideographic space
        // Length in code points after decoding: 200 pass, 201 do not, and each
        // stray byte counts as one.
        {"/api/search?q=" + repeat(han, 200), 200, "[]\n"},
        {"/api/search?q=" + repeat(han, 201), 400, kTooLong},
        {"/api/search?q=" + repeat("a", 201), 400, kTooLong},
        {"/api/search?q=" + repeat("%FF", 201), 400, kTooLong},
        // Broken escapes and bytes that are not UTF-8 are searched as text.
        {"/api/search?q=%", 200, "[]\n"},
        {"/api/search?q=%E6%8A", 200, "[]\n"},
        {"/api/search?q=%FF%FE%00", 200, "[]\n"},
        {"/api/search?q=%zz%u12", 200, "[]\n"},
        {"/api/search?q=%ED%A0%80", 200, "[]\n"},  // a lone surrogate's bytes
        {"/api/search?q=%3Cscript%3E%22%26", 200, "[]\n"},
        {"/api/search?q=%22%5C", 200, "[]\n"},
        // The limit.
        {"/api/search?q=a&limit=0", 400, kBadLimit},
        {"/api/search?q=a&limit=-3", 400, kBadLimit},
        {"/api/search?q=a&limit=", 400, kBadLimit},
        {"/api/search?q=a&limit=ten", 400, kBadLimit},
        {"/api/search?q=a&limit=99999999999999999999", 400, kBadLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.substr(0, 80));
        Reply r = get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Type"), c.status == 200 ? kJSON : kText);
    }
    // The server is still there.
    EXPECT_EQ(get("/api/search?q=%E6%95%B4%E7%90%86").body, itemsArray({5}));  // 整理
}

}  // namespace
}  // namespace qmtest
