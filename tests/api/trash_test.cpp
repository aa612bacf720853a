// The recycle bin and the page's undo through the real server: delete and
// restore of each kind back to the same bytes, the item that brings its list
// back, the list whose group is gone, ids taken by an import, a restore of a
// snapshot that keeps the bin, the 30-day expiry on an injected clock, the
// revert route, refused input, DELETE by id into the bin, and a restore
// racing a purge.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "json.h"

namespace fs = std::filesystem;

namespace qmtest {
namespace {

using qm::json::Array;
using qm::json::Object;
using qm::json::Value;

constexpr const char* kJSON = "application/json; charset=utf-8";
constexpr const char* kNoRows = "sql: no rows in result set\n";

// Two lists of group G (one archived), one ungrouped; a name field, a
// status, a date; values with characters the text form escapes and a number
// whose stored digits differ from how it reads back.
constexpr const char* kData = R"({
  "lists": [
    {"id": 1, "name": "工作", "groupName": "G", "order": 2, "createdAt": 1700000000000},
    {"id": 2, "name": "家", "groupName": null, "order": 1},
    {"id": 3, "name": "档案", "groupName": "G", "archived": true}
  ],
  "fields": [
    {"id": 1, "listId": 1, "name": "名称", "type": "text", "options": [], "order": 1},
    {"id": 2, "listId": 1, "name": "状态", "type": "single-select", "options": [{"label": "已完成", "isEnd": true}]},
    {"id": 4, "listId": 1, "name": "截止", "type": "date", "options": []},
    {"id": 3, "listId": 2, "name": "事情", "type": "text", "options": []}
  ],
  "items": [
    {"id": 1, "listId": 1, "data": {"1": "写报告", "2": "已完成", "4": 1700000000000}, "createdAt": 1},
    {"id": 2, "listId": 1, "data": {"1": "<a&b>", "4": 1.50}},
    {"id": 3, "listId": 2, "data": {"3": "买菜"}}
  ]
})";

Value parse(const std::string& text) {
    auto v = qm::json::parseAll(text);
    if (!v) {
        ADD_FAILURE() << "not JSON: " << text;
        return Value();
    }
    return std::move(*v);
}

const Value& member(const Value& v, const std::string& key) {
    static const Value missing;
    if (!v.is<Object>()) return missing;
    auto it = v.as<Object>().find(key);
    return it == v.as<Object>().end() ? missing : it->second;
}

std::string text(const Value& v) { return qm::json::toText(v); }

class TrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("data.json", kData);
        start({"-import", dir.file("data.json")});
        ASSERT_GT(server->port(), 0) << server->stderrText();
        // Groups are not imported: G has a document of its own.
        ASSERT_EQ(call("POST", "/api/groups", R"({"name":"G","createdAt":5})").status, 200);
    }

    void start(std::vector<std::string> args = {}) {
        server.reset();
        server = std::make_unique<Server>(dir.path(), std::move(args));
    }

    Reply call(const std::string& method, const std::string& target, const std::string& body = "") {
        return request(server->port(), method, target, body);
    }

    // A JSON answer of `status`, parsed.
    Value expectJSON(const std::string& method, const std::string& target, const std::string& body, int status) {
        Reply r = call(method, target, body);
        EXPECT_EQ(r.status, status) << method << " " << target << " " << body << " -> " << r.body;
        EXPECT_EQ(r.header("Content-Type"), kJSON) << method << " " << target;
        return parse(r.body);
    }

    // Everything the routes show, byte for byte.
    std::string everything() {
        std::string out;
        for (const char* target :
             {"/api/lists", "/api/lists?archived=1", "/api/fields/all", "/api/items/all", "/api/groups"}) {
            out += target + std::string(" ") + call("GET", target).body;
        }
        return out;
    }

    Value bin() { return expectJSON("GET", "/api/trash", "", 200); }

    Value moveToBin(const std::string& kind, int64_t id) {
        return expectJSON("POST", "/api/trash", R"({"kind":")" + kind + R"(","id":)" + std::to_string(id) + "}", 200);
    }

    Value restore(const Value& entry, int status = 200) {
        return expectJSON("POST", "/api/trash/" + text(member(entry, "id")) + "/restore", "", status);
    }

    TempDir dir;
    std::unique_ptr<Server> server;
};

struct RoundTrip {
    const char* kind;
    int64_t id;
    const char* name;
    const char* listId;    // JSON
    const char* listName;  // JSON
    const char* counts;    // JSON, in the text form
    // While the entry is in the bin: a GET and its exact answer.
    const char* target;
    const char* whileInBin;
};

TEST_F(TrashTest, EachKindGoesIntoOneEntryAndComesBackByteForByte) {
    const std::vector<RoundTrip> cases = {
        {"item", 2, "<a&b>", "1", R"("工作")", R"({"fields":0,"items":1,"lists":0})", "/api/items/2", kNoRows},
        {"list", 1, "工作", "null", "null", R"({"fields":3,"items":2,"lists":1})", "/api/items?listId=1", "[]\n"},
        // The field's values leave the items with it.
        {"field", 1, "名称", "1", R"("工作")", R"({"fields":1,"items":2,"lists":0})", "/api/items?listId=1",
         R"([{"createdAt":1,"data":{"2":"已完成","4":1700000000000},"id":1,"listId":1},)"
         R"({"data":{"4":1.5},"id":2,"listId":1}])"
         "\n"},
        // The group's lists, archived ones too, are ungrouped meanwhile.
        {"group", 1, "G", "null", "null", R"({"fields":0,"items":0,"lists":2})", "/api/lists?archived=1",
         R"([{"archived":true,"groupName":null,"id":3,"name":"档案"}])"
         "\n"},
    };
    const std::string before = everything();
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.kind);
        const Value entry = moveToBin(c.kind, c.id);
        EXPECT_EQ(text(member(entry, "kind")), std::string("\"") + c.kind + "\"");
        EXPECT_EQ(text(member(entry, "docId")), std::to_string(c.id));
        EXPECT_EQ(member(entry, "name"), Value(c.name));
        EXPECT_EQ(text(member(entry, "listId")), c.listId);
        EXPECT_EQ(text(member(entry, "listName")), text(parse(c.listName)));
        EXPECT_EQ(text(member(entry, "counts")), c.counts);
        EXPECT_NE(everything(), before);
        EXPECT_EQ(call("GET", c.target).body, c.whileInBin);
        const Value listed = bin();
        ASSERT_EQ(listed.as<Array>().size(), 1U);
        EXPECT_EQ(listed.as<Array>()[0], entry);

        const Value answer = restore(entry);
        EXPECT_EQ(text(member(answer, "restored")),
                  std::string(R"([{"id":)") + std::to_string(c.id) + R"(,"kind":")" + c.kind + "\"}]");
        EXPECT_EQ(member(answer, "listRestored"), Value(false));
        EXPECT_EQ(member(answer, "entry"), entry);
        EXPECT_EQ(everything(), before);
        EXPECT_EQ(text(bin()), "[]");
    }
}

TEST_F(TrashTest, AnItemWhoseListIsInTheBinBringsTheListBack) {
    const std::string before = everything();
    const Value item = moveToBin("item", 3);
    const Value list = moveToBin("list", 2);
    EXPECT_EQ(text(member(list, "counts")), R"({"fields":1,"items":0,"lists":1})");
    // Newest first.
    const Value listed = bin();
    ASSERT_EQ(listed.as<Array>().size(), 2U);
    EXPECT_EQ(listed.as<Array>()[0], list);
    EXPECT_EQ(listed.as<Array>()[1], item);

    const Value answer = restore(item);
    EXPECT_EQ(member(answer, "listRestored"), Value(true));
    EXPECT_EQ(text(member(answer, "restored")), R"([{"id":3,"kind":"item"},{"id":2,"kind":"list"}])");
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(text(bin()), "[]");

    // Purged for good, the list cannot come back, and neither can its item.
    moveToBin("item", 3);
    const Value again = moveToBin("list", 2);
    EXPECT_EQ(call("DELETE", "/api/trash/" + text(member(again, "id"))).status, 200);
    const Value refused = restore(bin().as<Array>()[0], 409);
    EXPECT_EQ(text(member(refused, "id")), "2");
    EXPECT_TRUE(member(refused, "error").is<std::string>());
}

TEST_F(TrashTest, AListReturnsToItsGroupOnlyWhileTheGroupIsThere) {
    const std::string before = everything();
    const Value list = moveToBin("list", 1);
    const Value group = moveToBin("group", 1);  // takes list 3 out of G; G is gone
    const Value back = restore(list);
    EXPECT_EQ(member(back, "ungrouped"), Value(true));
    EXPECT_EQ(call("GET", "/api/lists").body,
              R"([{"createdAt":1700000000000,"groupName":null,"id":1,"name":"工作","order":2},)"
              R"({"groupName":null,"id":2,"name":"家","order":1}])"
              "\n");
    // The group brings back the list it took out; the list restored on its
    // own meanwhile is the user's to regroup, and is left where it is.
    restore(group);
    EXPECT_EQ(call("GET", "/api/lists?archived=1").body, R"([{"archived":true,"groupName":"G","id":3,"name":"档案"}])"
                                                         "\n");
    EXPECT_NE(everything(), before);

    // With the group still there (another list names it), back into it.
    const Value again = moveToBin("list", 3);
    EXPECT_EQ(member(restore(again), "ungrouped"), Value(false));
    EXPECT_EQ(call("GET", "/api/lists?archived=1").body, R"([{"archived":true,"groupName":"G","id":3,"name":"档案"}])"
                                                         "\n");
}

TEST_F(TrashTest, ARestoreWhoseIdsWereTakenByAnImportIsRefusedAndChangesNothing) {
    const Value entry = moveToBin("item", 2);
    ASSERT_EQ(server->stop(), 0);
    dir.write("other.json", R"({"lists":[{"id":1,"name":"新"}],"items":[{"id":2,"listId":1}]})");
    start({"-import", dir.file("other.json")});
    ASSERT_GT(server->port(), 0) << server->stderrText();
    // The import leaves the bin as it was.
    ASSERT_EQ(bin().as<Array>().size(), 1U);
    EXPECT_EQ(bin().as<Array>()[0], entry);
    const std::string before = everything();
    const Value refused = restore(entry, 409);
    EXPECT_EQ(text(member(refused, "id")), "2");
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(bin().as<Array>()[0], entry);
}

TEST_F(TrashTest, ARestoredSnapshotKeepsTheBinAsItWas) {
    ASSERT_EQ(server->stop(), 0);
    fs::copy_file(dir.file("todo.db"), dir.file("old.db"));  // an empty bin, and item 1
    start();
    const Value entry = moveToBin("item", 1);
    ASSERT_EQ(server->stop(), 0);
    start({"-restore", dir.file("old.db")});
    ASSERT_GT(server->port(), 0) << server->stderrText();
    EXPECT_EQ(call("GET", "/api/items/1").status, 200);
    ASSERT_EQ(bin().as<Array>().size(), 1U);
    EXPECT_EQ(bin().as<Array>()[0], entry);
    EXPECT_EQ(text(member(restore(entry, 409), "id")), "1");
}

// The bin's clock from a file; the rest of the server keeps the real one.
class ClockedTrashTest : public TrashTest {
protected:
    void SetUp() override {
        setClock(kStart);
        setenv("QUILLMARK_TRASH_CLOCK", dir.file("clock").c_str(), 1);
        TrashTest::SetUp();
    }
    void TearDown() override { unsetenv("QUILLMARK_TRASH_CLOCK"); }
    void setClock(int64_t t) { dir.write("clock", std::to_string(t)); }

    int64_t entriesInFile() {
        sqlite3* db = nullptr;
        int64_t n = -1;
        if (sqlite3_open_v2(dir.file("todo.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM trash) + (SELECT count(*) FROM trash_rows)", -1,
                                   &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return n;
    }

    static constexpr int64_t kStart = 1800000000000;
    static constexpr int64_t kDay = 24LL * 60 * 60 * 1000;
};

TEST_F(ClockedTrashTest, EntriesGoAfterThirtyDaysWhileServingAndAtStart) {
    const Value first = moveToBin("item", 1);
    EXPECT_EQ(text(member(first, "deletedAt")), std::to_string(kStart));
    setClock(kStart + 10 * kDay);
    const Value second = moveToBin("item", 2);
    setClock(kStart + 30 * kDay);  // exactly 30 days: kept
    EXPECT_EQ(bin().as<Array>().size(), 2U);
    setClock(kStart + 31 * kDay);  // a day on, while serving
    const Value left = bin();
    ASSERT_EQ(left.as<Array>().size(), 1U);
    EXPECT_EQ(left.as<Array>()[0], second);
    EXPECT_EQ(restore(first, 404).is<Object>(), true);

    ASSERT_EQ(server->stop(), 0);
    EXPECT_EQ(entriesInFile(), 2);  // the entry and its one row
    setClock(kStart + 41 * kDay);
    start();
    ASSERT_GT(server->port(), 0) << server->stderrText();
    // Gone at start, before any request.
    EXPECT_EQ(entriesInFile(), 0);
    EXPECT_EQ(text(bin()), "[]");
}

TEST_F(TrashTest, RevertWritesBackOnlyWhatIsStillAsThePageSawIt) {
    const std::string item1 = call("GET", "/api/items/1").body;
    const std::string item2 = call("GET", "/api/items/2").body;
    // An inline edit, undone.
    const std::string edited = R"({"createdAt":1,"data":{"1":"改了"},"id":1,"listId":1})";
    ASSERT_EQ(call("PUT", "/api/items/1", edited).status, 200);
    const std::string undo =
        R"({"ops":[{"collection":"items","id":1,"expected":)" + edited + R"(,"previous":)" + item1 + "}]}";
    EXPECT_EQ(text(expectJSON("POST", "/api/revert", undo, 200)), R"({"ok":true})");
    EXPECT_EQ(call("GET", "/api/items/1").body, item1);

    // Changed since (another tab): the same undo is refused, and of two ops
    // the first, which matches, is not written either.
    ASSERT_EQ(call("PUT", "/api/items/1", edited).status, 200);
    ASSERT_EQ(call("PUT", "/api/items/2", R"({"listId":1,"data":{"1":"别处改的"}})").status, 200);
    const std::string both = R"({"ops":[{"collection":"items","id":1,"expected":)" + edited + R"(,"previous":)" +
                             item1 + R"(},{"collection":"items","id":2,"expected":)" + item2 +
                             R"(,"previous":{"listId":1}}]})";
    const Value refused = expectJSON("POST", "/api/revert", both, 409);
    EXPECT_EQ(text(member(refused, "id")), "2");
    EXPECT_TRUE(member(refused, "error").is<std::string>());
    EXPECT_EQ(call("GET", "/api/items/1").body, std::string(edited) + "\n");

    // A create undone: the document as the create answered it (numbers in
    // the digits sent, keys in any order) goes into the bin.
    Reply made = call("POST", "/api/items", R"({"listId":2,"n":1.50,"data":{"3":"新的"}})");
    ASSERT_EQ(made.status, 200);
    const std::string id = text(member(parse(made.body), "id"));
    const std::string create = R"({"ops":[{"collection":"items","id":)" + id +
                               R"(,"expected":{"n":1.5e0,"data":{"3":"新的"},"listId":2},"previous":null}]})";
    EXPECT_EQ(text(expectJSON("POST", "/api/revert", create, 200)), R"({"ok":true})");
    EXPECT_EQ(call("GET", "/api/items/" + id).body, kNoRows);
    const Value entry = bin().as<Array>()[0];
    EXPECT_EQ(text(member(entry, "docId")), id);
    EXPECT_EQ(member(entry, "name"), Value("新的"));

    // A document that must not exist, put back under its id.
    const std::string reinsert = R"({"ops":[{"collection":"lists","id":9,"expected":null,"previous":{"name":"九"}}]})";
    EXPECT_EQ(text(expectJSON("POST", "/api/revert", reinsert, 200)), R"({"ok":true})");
    EXPECT_NE(call("GET", "/api/lists").body.find(R"({"id":9,"name":"九"})"), std::string::npos);
    EXPECT_EQ(text(member(expectJSON("POST", "/api/revert", reinsert, 409), "id")), "9");
}

TEST_F(TrashTest, UnknownKindsIdsAndBadBodiesAreRefused) {
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/trash", "", 400},
        {"POST", "/api/trash", "[]", 400},
        {"POST", "/api/trash", R"({"kind":"note","id":1})", 400},
        {"POST", "/api/trash", R"({"kind":"item"})", 400},
        {"POST", "/api/trash", R"({"kind":"item","id":"1"})", 400},
        {"POST", "/api/trash", R"({"kind":"item","id":999})", 404},
        {"POST", "/api/trash", R"({"kind":"group","id":999})", 404},
        {"POST", "/api/trash/999/restore", "", 404},
        {"POST", "/api/trash/abc/restore", "", 400},
        {"DELETE", "/api/trash/999", "", 404},
        {"DELETE", "/api/trash/x", "", 400},
        {"POST", "/api/revert", "{}", 400},
        {"POST", "/api/revert", R"({"ops":{}})", 400},
        {"POST", "/api/revert", R"({"ops":[{"collection":"notes","id":1,"expected":null,"previous":null}]})", 400},
        {"POST", "/api/revert", R"({"ops":[{"collection":"items","id":1,"previous":null}]})", 400},
        {"POST", "/api/revert", R"({"ops":[{"collection":"items","id":1,"expected":1,"previous":null}]})", 400},
        {"POST", "/api/revert",
         R"({"ops":[{"collection":"items","id":1,"expected":null,"previous":null},)"
         R"({"collection":"items","id":1,"expected":null,"previous":null}]})",
         400},
    };
    const std::string before = everything();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        const Value answer = expectJSON(c.method, c.target, c.body, c.status);
        EXPECT_TRUE(member(answer, "error").is<std::string>());
    }
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(text(bin()), "[]");
}

TEST_F(TrashTest, DeleteByIdGoesIntoTheBinAloneAndByListDeletesAtOnce) {
    for (const char* target : {"/api/items/1", "/api/fields/4", "/api/lists/1", "/api/groups/1", "/api/items/999"}) {
        Reply r = call("DELETE", target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.body, "{\"ok\":true}\n") << target;
    }
    EXPECT_EQ(call("GET", "/api/items/1").body, kNoRows);
    EXPECT_EQ(call("GET", "/api/fields/4").body, kNoRows);
    // Each alone: the list's other fields and items and the group's lists stay.
    EXPECT_EQ(call("GET", "/api/fields?listId=1").body.find(R"("id":1,)") != std::string::npos, true);
    EXPECT_EQ(call("GET", "/api/items/2").status, 200);
    EXPECT_NE(call("GET", "/api/lists?archived=1").body.find(R"("groupName":"G")"), std::string::npos);
    const Value listed = bin();
    ASSERT_EQ(listed.as<Array>().size(), 4U);  // none for the id no row had
    std::vector<std::string> kinds;
    for (const Value& e : listed.as<Array>()) {
        kinds.push_back(text(member(e, "kind")));
        if (member(e, "kind") == Value("list")) {
            EXPECT_EQ(text(member(e, "counts")), R"({"fields":0,"items":0,"lists":1})");
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{R"("group")", R"("list")", R"("field")", R"("item")"}));

    // The by-list routes keep nothing.
    EXPECT_EQ(call("DELETE", "/api/items/by-list?listId=2").status, 200);
    EXPECT_EQ(bin().as<Array>().size(), 4U);

    // One entry purged, then the rest.
    EXPECT_EQ(call("DELETE", "/api/trash/" + text(member(listed.as<Array>()[0], "id"))).status, 200);
    EXPECT_EQ(restore(listed.as<Array>()[0], 404).is<Object>(), true);
    EXPECT_EQ(text(expectJSON("DELETE", "/api/trash", "", 200)), R"({"ok":true,"removed":3})");
    EXPECT_EQ(text(bin()), "[]");
}

TEST_F(TrashTest, ARestoreRacingAPurgeOfTheSameEntryHasOneWinner) {
    const std::string before = everything();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const Value entry = moveToBin("list", 1);
        const std::string id = text(member(entry, "id"));
        Reply restored, purged;
        std::thread a([&] { restored = call("POST", "/api/trash/" + id + "/restore"); });
        std::thread b([&] { purged = call("DELETE", "/api/trash/" + id); });
        a.join();
        b.join();
        ASSERT_EQ((restored.status == 200) + (purged.status == 200), 1) << restored.body << purged.body;
        EXPECT_EQ(restored.status == 200 ? purged.status : restored.status, 404);
        EXPECT_EQ(text(bin()), "[]");
        if (purged.status == 200) {
            // Gone whole: nothing of the list came back.
            EXPECT_EQ(call("GET", "/api/fields?listId=1").body, "[]\n");
            EXPECT_EQ(call("GET", "/api/items?listId=1").body, "[]\n");
            return;
        }
        EXPECT_EQ(everything(), before);
    }
}

}  // namespace
}  // namespace qmtest
