// The 24 routes and the multiplexer, against the real server over loopback.
// Each test starts its own server on a copy of tests/api/fixtures/data.json,
// so the expected bodies are exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "json.h"

namespace qmtest {
namespace {

constexpr const char* kJSON = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kAck = "{\"ok\":true}";
// Reading an id that has no row answers with this text and status 500, not 404.
constexpr const char* kNoRows = "sql: no rows in result set";

// The fixture's documents in the server's text form.
constexpr const char* kActiveLists = R"([{"id":1,"name":"A","order":1},{"archived":false,"id":3,"n":1.5,"name":"C"}])";
// List 2 is the one archived list, so it is missing from the plain /api/lists answer.
constexpr const char* kArchivedLists = R"([{"archived":true,"id":2,"name":"B"}])";
constexpr const char* kAllFields =
    R"([{"id":1,"listId":1,"name":"f1"},{"id":2,"listId":1,"name":"f2"},{"id":3,"listId":3,"name":"f3"}])";
constexpr const char* kList1Fields = R"([{"id":1,"listId":1,"name":"f1"},{"id":2,"listId":1,"name":"f2"}])";
constexpr const char* kAllItems = R"([{"data":{"1":"\u003cx\u0026y\u003e"},"id":1,"listId":1},{"id":2,"listId":3},)"
                                  R"({"createdAt":1700000000000,"id":3,"listId":1}])";
constexpr const char* kItem3 = R"({"createdAt":1700000000000,"id":3,"listId":1})";

// GoogleTest builds a new fixture object for each test, so every test has its own server and
// freshly imported data, and ids and counts do not depend on the order of tests.
class RoutesTest : public ::testing::Test {
protected:
    // The port is not checked here. If the server failed to start it is 0, and requests then come
    // back with status 0.
    RoutesTest() : fresh({"-import", fixture("data.json")}) {}

    Reply call(const std::string& method, const std::string& target, const std::string& body = "") {
        return request(fresh.port(), method, target, body);
    }

    // The status and body of one request, and the shape every API answer has:
    // JSON or plain text by status, the body ending in exactly one line feed.
    void expectAnswer(const std::string& method, const std::string& target, const std::string& body, int status,
                      const std::string& expected) {
        SCOPED_TRACE(method + " " + target + " " + body);
        Reply r = call(method, target, body);
        EXPECT_EQ(r.status, status);
        // `expected` is given without the final line feed, which is added here.
        EXPECT_EQ(r.body, expected + "\n");
        EXPECT_EQ(r.header("Content-Type"), status == 200 ? kJSON : kText);
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        // A missing header reads as "" and fails too, since even an empty body would need "0".
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    }

    // Asks the JSON reader itself for its message, so expectations for malformed bodies follow its
    // wording instead of repeating it.
    static std::string readerMessage(const std::string& text) { return qm::json::parseFirst(text).message(); }

    FreshServer fresh;
};

// `expected` is a std::string because some rows compute it with readerMessage() when the table is
// built.
struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    std::string expected;
};

TEST_F(RoutesTest, ReadsAndRejectedInputAnswerAsSpecified) {
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    // These requests change nothing, so they can share one server in any order. A bad number in
    // the path gives 400, and in the query of a GET 500, but in the query of a by-list DELETE 400.
    // "-0" is a valid integer 0 that no row has, hence the no-rows answer. GET /api/fields/by-list
    // treats "by-list" as an id, as that literal exists for DELETE only. The batch [{},1] answers
    // 400 and not "missing id", so the whole array is checked before its first row is stored.
    const std::vector<Case> cases = {
        {"GET", "/api/lists", "", 200, kActiveLists},
        {"GET", "/api/lists?archived=1", "", 200, kArchivedLists},
        {"GET", "/api/lists?archived=true", "", 200, kActiveLists},
        {"GET", "/api/lists?archived=", "", 200, kActiveLists},
        {"GET", "/api/lists?archived=0&archived=1", "", 200, kActiveLists},  // the first value counts
        {"GET", "/api/fields", "", 200, kAllFields},
        {"GET", "/api/fields/all", "", 200, kAllFields},
        {"GET", "/api/fields?listId=", "", 200, kAllFields},
        {"GET", "/api/fields?listId=1", "", 200, kList1Fields},
        {"GET", "/api/fields?listId=%2B01", "", 200, kList1Fields},  // "+01": sign and leading zero
        {"GET", "/api/fields?listId=42", "", 200, "[]"},
        {"GET", "/api/fields?listId=x", "", 500, R"("x" is not a base-10 integer)"},
        {"GET", "/api/fields?listId=1.0", "", 500, R"("1.0" is not a base-10 integer)"},
        {"GET", "/api/fields/2", "", 200, R"({"id":2,"listId":1,"name":"f2"})"},
        {"GET", "/api/fields/999", "", 500, kNoRows},
        {"GET", "/api/fields/abc", "", 400, R"("abc" is not a base-10 integer)"},
        {"GET", "/api/fields/by-list", "", 400, R"("by-list" is not a base-10 integer)"},
        {"GET", "/api/items", "", 200, kAllItems},
        {"GET", "/api/items/all", "", 200, kAllItems},
        {"GET", "/api/items?listId=", "", 200, kAllItems},
        {"GET", "/api/items?listId=3", "", 200, R"([{"id":2,"listId":3}])"},
        {"GET", "/api/items?listId=x", "", 500, R"("x" is not a base-10 integer)"},
        {"GET", "/api/items/3", "", 200, kItem3},
        {"GET", "/api/items/+3", "", 200, kItem3},
        {"GET", "/api/items/003", "", 200, kItem3},
        {"GET", "/api/items/-0", "", 500, kNoRows},
        {"GET", "/api/items/1.0", "", 400, R"("1.0" is not a base-10 integer)"},
        {"GET", "/api/items/+-3", "", 400, R"("+-3" is not a base-10 integer)"},
        {"GET", "/api/items/99999999999999999999", "", 400,
         R"("99999999999999999999" is out of the 64-bit integer range)"},
        {"GET", "/api/groups", "", 200, "[]"},
        {"POST", "/api/lists", "", 400, "EOF"},
        {"POST", "/api/lists", " \n ", 400, "EOF"},
        {"POST", "/api/items", "{", 400, readerMessage("{")},
        {"POST", "/api/lists", "[1]", 400, "cannot read an array as an object"},
        {"POST", "/api/lists", "null", 400, "cannot read null as an object"},
        {"POST", "/api/groups", "\"x\"", 400, "cannot read a string as an object"},
        {"POST", "/api/lists/batch", "{}", 400, "cannot read an object as an array of objects"},
        {"POST", "/api/fields/batch", "[{},1]", 400, "cannot read a number as an object in the array"},
        {"POST", "/api/fields/batch", "[{\"id\":1", 400, readerMessage("[{\"id\":1")},
        {"PUT", "/api/items/abc", "{}", 400, R"("abc" is not a base-10 integer)"},
        {"PUT", "/api/items/abc", "{x", 400, readerMessage("{x")},  // the body is read first
        {"PUT", "/api/groups/1", "", 400, "EOF"},
        {"DELETE", "/api/items/by-list", "", 400, R"("" is not a base-10 integer)"},
        {"DELETE", "/api/fields/by-list?listId=", "", 400, R"("" is not a base-10 integer)"},
        {"DELETE", "/api/fields/by-list?listId=abc", "", 400, R"("abc" is not a base-10 integer)"},
        {"DELETE", "/api/lists/x1", "", 400, R"("x1" is not a base-10 integer)"},
    };
    for (const Case& c : cases) expectAnswer(c.method, c.target, c.body, c.status, c.expected);
    // None of the rejected writes reached the store.
    expectAnswer("GET", "/api/lists", "", 200, kActiveLists);
    // Fields are compared as well, because rejected batches and by-list deletes were aimed at
    // them.
    expectAnswer("GET", "/api/fields/all", "", 200, kAllFields);
}

TEST_F(RoutesTest, CreateAnswersWithThePostedObjectAndTheNewId) {
    // The answer keeps the numbers as sent; a later read has them as floats.
    expectAnswer("POST", "/api/lists", R"({"id":99,"name":"N","n":1.50,"z":[1e2]})", 200,
                 R"({"id":4,"n":1.50,"name":"N","z":[1e2]})");
    // Once stored, 1.50 reads back as 1.5 and 1e2 as 100. The posted id 99 was dropped for 4, the
    // next after the fixture's 1 to 3.
    expectAnswer("GET", "/api/lists", "", 200,
                 R"([{"id":1,"name":"A","order":1},{"archived":false,"id":3,"n":1.5,"name":"C"},)"
                 R"({"id":4,"n":1.5,"name":"N","z":[100]}])");
    // Text after the first JSON value is not read.
    expectAnswer("POST", "/api/items", R"({"listId":3} trailing {"x")", 200, R"({"id":4,"listId":3})");
    // The item posted with trailing text was really stored, and under list 3.
    expectAnswer("GET", "/api/items?listId=3", "", 200, R"([{"id":2,"listId":3},{"id":4,"listId":3}])");
    // A listId sent as a string stays a string in the document but does not file the field under
    // list 3.
    expectAnswer("POST", "/api/fields", R"({"listId":"3","b":"<&>"})", 200,
                 R"({"b":"\u003c\u0026\u003e","id":4,"listId":"3"})");
    // The field with the string listId is found under list 0 instead.
    expectAnswer("GET", "/api/fields?listId=0", "", 200, R"([{"b":"\u003c\u0026\u003e","id":4,"listId":"3"}])");
    // The fixture has no groups, so the first one gets id 1.
    expectAnswer("POST", "/api/groups", R"({"name":"G"})", 200, R"({"id":1,"name":"G"})");
    expectAnswer("GET", "/api/groups", "", 200, R"([{"id":1,"name":"G"}])");
}

TEST_F(RoutesTest, ReplaceTakesItsIdFromThePath) {
    // The id in the path, 3, wins over the 1 in the body; list 1 must stay as it was.
    expectAnswer("PUT", "/api/lists/3", R"({"id":1,"name":"C2"})", 200, R"({"id":3,"name":"C2"})");
    // The new document replaces the old one whole: the former "archived" and "n" of list 3 are
    // gone, not merged.
    expectAnswer("GET", "/api/lists", "", 200, R"([{"id":1,"name":"A","order":1},{"id":3,"name":"C2"}])");
    // An id that no row has answers with the object and stores nothing.
    expectAnswer("PUT", "/api/lists/777", R"({"name":"ghost"})", 200, R"({"id":777,"name":"ghost"})");
    expectAnswer("GET", "/api/lists", "", 200, R"([{"id":1,"name":"A","order":1},{"id":3,"name":"C2"}])");
    // Without a listId the item leaves its list.
    expectAnswer("PUT", "/api/items/2", R"({"x":1})", 200, R"({"id":2,"x":1})");
    // Item 2 was the only item of list 3, so the list is now empty, though the item can still be
    // read by its id.
    expectAnswer("GET", "/api/items?listId=3", "", 200, "[]");
    expectAnswer("GET", "/api/items/2", "", 200, R"({"id":2,"x":1})");
    // "+003" is read as 3, and the answer carries the plain number.
    expectAnswer("PUT", "/api/fields/+003", R"({"listId":1,"name":"moved"})", 200,
                 R"({"id":3,"listId":1,"name":"moved"})");
    // Field 3 moved from list 3 to list 1 and now shows up in that list's filter.
    expectAnswer("GET", "/api/fields?listId=1", "", 200,
                 R"([{"id":1,"listId":1,"name":"f1"},{"id":2,"listId":1,"name":"f2"},)"
                 R"({"id":3,"listId":1,"name":"moved"}])");
    // A group has to be created first, as replacing an id without a row stores nothing.
    expectAnswer("POST", "/api/groups", R"({"name":"G"})", 200, R"({"id":1,"name":"G"})");
    expectAnswer("PUT", "/api/groups/1", R"({"name":"H"})", 200, R"({"id":1,"name":"H"})");
    expectAnswer("GET", "/api/groups", "", 200, R"([{"id":1,"name":"H"}])");
}

TEST_F(RoutesTest, BatchStopsAtTheFirstFailureAndKeepsWhatWentBefore) {
    // The second of three rows has no id. The first is already saved by then, and the third is not
    // reached.
    expectAnswer("POST", "/api/fields/batch",
                 R"([{"id":1,"listId":1,"name":"b1"},{"listId":1,"name":"no id"},{"id":3,"listId":3,"name":"b3"}])",
                 500, "missing id");
    // Field 1 is now "b1" while field 3 is still "f3", which shows both halves of the rule.
    expectAnswer(
        "GET", "/api/fields/all", "", 200,
        R"([{"id":1,"listId":1,"name":"b1"},{"id":2,"listId":1,"name":"f2"},{"id":3,"listId":3,"name":"f3"}])");
    // Zero rows is a success, and a null body counts as zero rows just as an empty array does.
    expectAnswer("POST", "/api/lists/batch", "[]", 200, kAck);
    expectAnswer("POST", "/api/lists/batch", "null", 200, kAck);
    // A null inside the array is one row without an id, so it fails where a null body passes.
    expectAnswer("POST", "/api/lists/batch", "[null]", 500, "missing id");
    // An id must be a number; the string "1" counts as missing and does not touch list 1.
    expectAnswer("POST", "/api/lists/batch", R"([{"id":"1","name":"string id"}])", 500, "missing id");
    expectAnswer("POST", "/api/lists/batch", R"([{"id":3,"name":"C1"},{"id":1,"name":"A1","order":2}])", 200, kAck);
    // The rows were sent as 3, then 1, but the answer has list 1 first. List 3 lost its old "n"
    // and "archived", so a batch also replaces whole documents.
    expectAnswer("GET", "/api/lists", "", 200, R"([{"id":1,"name":"A1","order":2},{"id":3,"name":"C1"}])");
}

TEST_F(RoutesTest, DeletesAnswerWithTheAcknowledgement) {
    // Deleting an id that has no row is not an error.
    expectAnswer("DELETE", "/api/groups/999", "", 200, kAck);
    // Deleting a list leaves its fields and items to the client.
    expectAnswer("DELETE", "/api/lists/1", "", 200, kAck);
    expectAnswer("GET", "/api/lists", "", 200, R"([{"archived":false,"id":3,"n":1.5,"name":"C"}])");
    expectAnswer("GET", "/api/fields?listId=1", "", 200, kList1Fields);
    // The literal by-list segment wins over {id}.
    expectAnswer("DELETE", "/api/fields/by-list?listId=1", "", 200, kAck);
    // Fields 1 and 2 were in list 1; only field 3, in list 3, is left.
    expectAnswer("GET", "/api/fields/all", "", 200, R"([{"id":3,"listId":3,"name":"f3"}])");
    // %2B1 decodes to "+1", which is read as 1, so items 1 and 3 go and item 2 stays.
    expectAnswer("DELETE", "/api/items/by-list?listId=%2B1", "", 200, kAck);
    expectAnswer("GET", "/api/items/all", "", 200, R"([{"id":2,"listId":3}])");
    expectAnswer("DELETE", "/api/items/2", "", 200, kAck);
    // A deleted row reads like one that was never there.
    expectAnswer("GET", "/api/items/2", "", 500, kNoRows);
}

TEST_F(RoutesTest, EveryOtherRequestGetsThePlainNotFound) {
    // Each pair fails on the method, a trailing slash, an extra segment or an unknown name. A
    // known path with the wrong method also gets 404 here, not 405.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"GET", "/api/lists/1"},   {"PUT", "/api/lists"},
        {"POST", "/api/lists/5"},  {"PATCH", "/api/lists/1"},
        {"GET", "/api/lists/"},    {"DELETE", "/api/items/"},
        {"GET", "/api/unknown"},   {"POST", "/api/items/batch"},
        {"GET", "/api/groups/1"},  {"POST", "/api/fields/all"},
        {"GET", "/api/items/1/x"}, {"DELETE", "/api/fields/by-list/"},
        {"OPTIONS", "/api/lists"}, {"GET", "/api"},
    };
    for (const auto& [method, target] : cases) {
        SCOPED_TRACE(std::string(method) + " " + target);
        // Methods other than GET send a valid object, so that the 404 comes from the routing and
        // not from an empty body.
        Reply r = call(method, target, std::string(method) == "GET" ? "" : "{}");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "404 page not found\n");
        EXPECT_EQ(r.header("Content-Type"), kText);
    }
    // Where a method has no literal pattern, its wildcard takes the text.
    expectAnswer("PUT", "/api/fields/all", "{}", 400, R"("all" is not a base-10 integer)");
}

TEST_F(RoutesTest, HeadAnswersLikeGetWithoutTheBody) {
    // One target of each kind: a whole list, a single row, a filtered list and an error answer,
    // whose headers must match GET's as well.
    for (const char* target : {"/api/lists", "/api/fields/2", "/api/items?listId=1", "/api/fields/999"}) {
        SCOPED_TRACE(target);
        Reply get = call("GET", target);
        Connection c(fresh.port());
        c.sendRaw(requestText(fresh.port(), "HEAD", target));
        // The flag tells the client to expect no body although Content-Length is not 0; without it
        // the read would wait for bytes that do not come.
        Reply head = c.read(true);
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
        // No body bytes follow: the next answer on the connection starts clean.
        c.sendRaw(requestText(fresh.port(), "GET", "/api/groups"));
        // Stray body bytes would land before this status line. With "[{...}]" in front, the first
        // line has no space to find, the status parses as 0 and the check fails.
        Reply next = c.read();
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(next.body, "[]\n");
    }
}

TEST_F(RoutesTest, UncleanPathsRedirectToTheCleanOne) {
    // The query survives, and escapes such as %20 and %22 stay encoded. A ".." at the root stays
    // at the root. A doubled final slash shrinks to one, while a final "/." leaves none.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"//api/lists", "/api/lists"},
        {"/api/./lists?archived=1", "/api/lists?archived=1"},
        {"/api/x/../lists", "/api/lists"},
        {"/api//items/1", "/api/items/1"},
        {"/../api/lists", "/api/lists"},
        {"/api/lists/.", "/api/lists"},
        {"/js//", "/js/"},
        {"/a%20b//c%22", "/a%20b/c%22"},
    };
    for (const auto& [target, location] : cases) {
        for (const char* method : {"GET", "POST", "DELETE"}) {
            SCOPED_TRACE(std::string(method) + " " + target);
            Reply r = call(method, target, std::string(method) == "POST" ? R"({"name":"x"})" : "");
            // The client does not follow redirects, so the 301 and its Location can be checked
            // directly.
            EXPECT_EQ(r.status, 301);
            EXPECT_EQ(r.header("Location"), location);
        }
    }
    // The redirected writes did nothing.
    expectAnswer("GET", "/api/lists", "", 200, kActiveLists);
    // DELETE was also sent to /api//items/1, so item 1 must still be there.
    expectAnswer("GET", "/api/items/1", "", 200, R"({"data":{"1":"\u003cx\u0026y\u003e"},"id":1,"listId":1})");
}

TEST_F(RoutesTest, ApiAnswersIgnoreRangeAndAcceptEncoding) {
    // A handler that honoured the range would answer 206 with four bytes; the whole body with
    // status 200 is expected.
    Reply r = request(fresh.port(), "GET", "/api/lists", "",
                      {{"Range", "bytes=0-3"}, {"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(kActiveLists) + "\n");
    // has() is used because header() cannot tell a missing header from an empty one.
    EXPECT_FALSE(r.has("Content-Range"));
    EXPECT_FALSE(r.has("Content-Encoding"));
}

TEST_F(RoutesTest, LargeAnswersCarryTheSameHeaders) {
    // Over 1 MB the answer is sent from the store's read buffer rather than
    // copied into the response: its headers must not differ.
    const std::string remark(size_t{200} * 1000, 'r');
    // Six remarks of 200,000 bytes make 1,200,000, over the 1,048,576 of 1 << 20; five would fall
    // short.
    for (int i = 0; i < 6; ++i) {
        Reply created = call("POST", "/api/items", R"({"listId":1,"data":{"1":")" + remark + R"("}})");
        ASSERT_EQ(created.status, 200) << created.body;
    }
    Reply r = call("GET", "/api/items/all");
    EXPECT_EQ(r.status, 200);
    // Guards the premise of the test: a smaller answer would not reach the large-body case, and
    // the header checks would prove nothing about it.
    EXPECT_GT(r.body.size(), size_t{1} << 20);
    EXPECT_EQ(r.header("Content-Type"), kJSON);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
}

TEST_F(RoutesTest, BodyIsReadWhateverItsDeclaredType) {
    // The body is plain JSON under a multipart type, so it must reach the JSON reader untouched by
    // any form parsing.
    Reply r = request(fresh.port(), "POST", "/api/groups", R"({"name":"form"})",
                      {{"Content-Type", "multipart/form-data; boundary=x"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"id\":1,\"name\":\"form\"}\n");
    // Chunked bodies are read too.
    Connection c(fresh.port());
    // Sizes are in hex: 5 bytes {"a": and 2 bytes 1} join to {"a":1}, and the 0 chunk ends the
    // body. It is written by hand because requestText() would add a Content-Length.
    c.sendRaw("POST /api/groups HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fresh.port()) +
              "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n");
    Reply chunked = c.read();
    EXPECT_EQ(chunked.status, 200);
    // The group created above took id 1, so this one gets 2.
    EXPECT_EQ(chunked.body, "{\"a\":1,\"id\":2}\n");
}

// The change feed's head moves with every committed change, one per row,
// and with nothing else.
TEST_F(RoutesTest, ChangesHeadCountsEveryCommittedChange) {
    // Returns the current number after checking the answer's frame. For {"seq":9} the prefix is 7
    // characters long, and stoll reads the 9 and stops at the brace.
    auto head = [&] {
        Reply r = call("GET", "/api/changes/head");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), kJSON);
        const std::string prefix = "{\"seq\":";
        // rfind with position 0 matches only at the very start, so 0 means the body begins with
        // the prefix.
        EXPECT_EQ(r.body.rfind(prefix, 0), 0u) << r.body;
        EXPECT_EQ(r.body.substr(r.body.size() - 2), "}\n") << r.body;
        return std::stoll(r.body.substr(prefix.size()));
    };
    const long long start = head();
    // Three lists, three fields and three items make 9. It is a lower bound, so the later checks
    // compare differences and not absolute numbers.
    EXPECT_GE(start, 9);  // the import's lists, fields and items
    // `moves` is how far the head should advance, counted in changed rows and not in requests.
    struct Step {
        const char* method;
        const char* target;
        const char* body;
        long long moves;
    };
    // The steps build on each other. Item 1 is put back into list 1, and the PUT to id 99 finds no
    // row and stores nothing, so the by-list delete removes items 1 and 3 and moves the head by 2.
    // Reads and a malformed body move it by 0.
    for (const Step& s :
         {Step{"POST", "/api/groups", R"({"name":"g"})", 1}, Step{"GET", "/api/items/all", "", 0},
          Step{"PUT", "/api/items/1", R"({"listId":1})", 1}, Step{"PUT", "/api/items/99", R"({"listId":1})", 0},
          Step{"DELETE", "/api/items/by-list?listId=1", "", 2}, Step{"POST", "/api/fields", "{", 0}}) {
        SCOPED_TRACE(std::string(s.method) + " " + s.target);
        // Read anew before each step, so a wrong count in one step does not spoil the checks after
        // it.
        const long long before = head();
        call(s.method, s.target, s.body);
        EXPECT_EQ(head(), before + s.moves);
    }
}

}  // namespace
}  // namespace qmtest
