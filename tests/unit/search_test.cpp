// Search: the text fold, the query's words, the index on its own, and
// Store::search over a small fixture (tests/api/fixtures/search.json) on a
// real database file, kept in step with every kind of write, the restore
// included.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "backup.h"
#include "fold.h"
#include "import.h"
#include "search.h"
#include "sql.h"
#include "store_fixture.h"

namespace qm {
namespace {

using json::Literal;
using json::Object;

TEST(FoldTest, CaseWidthAndCompatibilityFormsFoldAlike) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Abc DEF", "abc def"},
        {"ＡＢＣ１", "abc1"},                  // full-width letters and digit
        {"ｶﾀｶﾅ", "カタカナ"},                  // half-width katakana
        {"报告，客户。", "报告,客户。"},       // ideographs kept; the full-width comma is a comma
        {"\xE3\x80\x80", " "},                 // ideographic space
        {"ﬁle Ⅻ ㍻", "file xii 平成"},         // ligature, roman numeral, era square
        {"Straße ΣΑΣ", "strasse σασ"},         // full case folding
        {"e\xCC\x81", "\xC3\xA9"},             // e + combining acute composes to é
        {"\xEF\xBC\xA5\xCC\x81", "\xC3\xA9"},  // full-width E + combining acute: é as well
        {"soft\xC2\xADhyphen", "softhyphen"},  // default-ignorable removed
        {"a\xFF"
         "b\xE4\xB8",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"},  // invalid bytes: U+FFFD each
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(foldText(c.in), c.out) << c.in;
}

TEST(FoldTest, QueryWordsAndLength) {
    struct Case {
        const char* query;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {" \t\xE3\x80\x80 ", {}},
        {"报告", {"报告"}},
        {"季度  客户", {"季度", "客户"}},
        {"ａｂｃ１\xE3\x80\x80半角", {"abc1", "半角"}},
        {"Draft draft DRAFT", {"draft"}},
    };
    for (const Case& c : cases) EXPECT_EQ(queryWords(c.query), c.words) << c.query;

    EXPECT_EQ(codePointCount("报告ab"), 4u);
    EXPECT_EQ(codePointCount("a\xF0\x9F\x98\x80"), 2u);  // one astral code point
    EXPECT_EQ(codePointCount("\xFF\xFE\xE4\xB8"), 4u);   // each stray byte counts
}

// What the index keeps of a long value: the first kMaxFoldedValue bytes of
// its fold, cut at a character, and no more folded than that takes, also of
// a character the fold makes eighteen times longer.
TEST(FoldTest, ALongValueIsFoldedOnlyAsFarAsItIsKept) {
    const std::string fdfa = "\xEF\xB7\xBA";  // U+FDFA, 18 code points folded
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::string in;
        size_t max;
    };
    const std::vector<Case> cases = {
        {"short: the whole fold", "ＡＢＣ 报告", 64},
        {"ASCII past the limit", repeat("Abc", 50000), kMaxFoldedValue},
        {"U+FDFA a hundred thousand times", repeat(fdfa, 100000), kMaxFoldedValue},
        {"a cut inside a three-byte character", repeat("报", 30), 10},
        {"an accent that the cut would part", "e\xCC\x81" + repeat("x", 100), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "kept:";
        appendFolded(out, c.in, c.max);
        const std::string whole = foldText(c.in);
        const std::string added = out.substr(5);
        EXPECT_LE(added.size(), c.max);
        EXPECT_EQ(whole.substr(0, added.size()), added) << "a start of the whole fold";
        EXPECT_GT(added.size() + 4, std::min(c.max, whole.size())) << "cut only to end on a character";
        EXPECT_EQ(foldText(added), added) << "whole characters: folded again, nothing changes";
    }
    // In the index: an item of a few megabytes holds at most the limit, and
    // a word within it is found, one past it is not.
    TextIndex index;
    SearchScope scope;
    scope.nameFieldOfList[1] = 0;
    index.put(1, 1, R"({"data":{"2":"起点)" + repeat(fdfa, 1000000) + R"(终点"}})");
    EXPECT_LE(index.textBytes(), kMaxFoldedValue + 8);
    EXPECT_EQ(index.find({"起点"}, scope, 10), std::vector<int64_t>{1});
    EXPECT_TRUE(index.find({"终点"}, scope, 10).empty());
}

// The index on its own: entries replaced again and again are compacted away
// without changing what is found.
TEST(TextIndexTest, ManyReplacementsLeaveOnlyTheLatestTexts) {
    TextIndex index;
    SearchScope scope;
    scope.nameFieldOfList[1] = 2;
    for (int round = 0; round < 400; ++round) {
        for (int id = 1; id <= 20; ++id) {
            const std::string name = "第" + std::to_string(round) + "轮 事项" + std::to_string(id);
            index.put(id, 1, R"({"data":{"2":")" + name + R"("},"updatedAt":)" + std::to_string(id) + "}");
        }
    }
    index.erase(20);
    EXPECT_EQ(index.size(), 19u);
    EXPECT_LT(index.memoryBytes(), 64u * 1024 * 4);
    EXPECT_EQ(index.find({"第399轮"}, scope, 50).size(), 19u);
    EXPECT_TRUE(index.find({"第398轮"}, scope, 50).empty());
    EXPECT_EQ(index.find({"事项1"}, scope, 3), (std::vector<int64_t>{19, 18, 17}));
    index.eraseListItems(1);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_TRUE(index.find({"第399轮"}, scope, 50).empty());
}

class SearchTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto counts = ImportFromJSON(*store, QM_SEARCH_FIXTURE);
        ASSERT_TRUE(counts.ok()) << counts.message();
    }

    // The ids answered, in order; {-1} for an error.
    std::vector<int64_t> ids(const std::string& query, bool archived = false, size_t limit = 50) {
        auto docs = store->search(query, archived, limit);
        EXPECT_TRUE(docs.ok()) << docs.message();
        if (!docs) return {-1};
        std::vector<int64_t> out;
        for (DocView d : *docs) {
            auto v = json::parseAll(d.text);
            out.push_back(json::getID64(v->as<Object>(), "id").first);
        }
        return out;
    }

    Object item(int64_t listId, const std::string& name, int64_t updatedAt = 1) {
        return Object{{"listId", Literal{std::to_string(listId)}},
                      {"updatedAt", Literal{std::to_string(updatedAt)}},
                      {"data", Object{{listId == 3 ? "9" : "2", name}}}};
    }
};

TEST_F(SearchTest, QueriesOverTheFixture) {
    struct Case {
        const char* query;
        std::vector<int64_t> ids;
        bool archived = false;
        size_t limit = 50;
    } cases[] = {
        // Name matches first (the list's first text field), then the latest
        // update. Archived lists only on request; a list that does not exist
        // never.
        {"报告", {1, 2}},
        {"报告", {6, 1, 2}, true},
        {"报", {8, 1, 2}},  // one character; 8 ranks by its createdAt
        {"客户", {2, 1}},
        // Case and width.
        {"DRAFT", {1}},
        {"dRaFt", {1}},
        {"ＡＢＣ１", {4, 3}},
        {"abc1", {4, 3}},
        // Several words, each anywhere in the item; the name must hold all of
        // them to rank first.
        {"ａｂｃ１\xE3\x80\x80半角", {4}},
        {"季度 客户", {2, 1}},
        {"客户 联系", {2, 1}},
        {"季度 没有", {}},
        // Option labels, multiple-choice labels, progress entries, any text field.
        {"进行中", {1}},
        {"urgent", {5}},
        {"重要", {5, 1}},
        {"已联系", {1}},
        {"周五", {8}},
        // A time-of-day field is not searched; the same text in a text field is.
        {"14:30", {5}},
        {"09:15", {}},
        // Keys, ids, numbers and field names are not searched.
        {"createdAt", {}},
        {"1700000000000", {}},
        {"text", {}},
        {"2", {}},
        {"名称", {}},
        // Blank queries and the limit.
        {"   ", {}},
        {"报告", {1}, false, 1},
        {"a", {1, 4}, false, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(c.query, c.archived, c.limit), c.ids)
            << "query \"" << c.query << "\" archived " << c.archived << " limit " << c.limit;
    }
}

TEST_F(SearchTest, AnswersTheDocumentsAsTheItemRoutesDo) {
    auto docs = store->search("整理", false, 50);
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs->size(), 1u);
    auto one = store->getByID(Collection::items, 5);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ((*docs)[0].text, one->text);
}

// Every write that can change an answer, each followed by the searches that
// would show an index left behind.
TEST_F(SearchTest, StaysInStepWithEveryWrite) {
    EXPECT_EQ(ids("新事项"), std::vector<int64_t>{});  // builds the index

    auto id = store->insert(Collection::items, item(1, "新事项", 1000));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(ids("新事项"), std::vector<int64_t>{*id});
    EXPECT_EQ(ids("事项"), std::vector<int64_t>{*id});

    Object renamed = item(1, "改过的名字", 1001);
    renamed["id"] = Literal{std::to_string(*id)};
    ASSERT_TRUE(store->update(Collection::items, renamed).ok());
    EXPECT_EQ(ids("新事项"), std::vector<int64_t>{});
    EXPECT_EQ(ids("改过"), std::vector<int64_t>{*id});

    // Moved into the archived list: answered only with archived lists.
    Object moved = item(2, "改过的名字", 1002);
    moved["id"] = Literal{std::to_string(*id)};
    moved["data"] = Object{{"8", "改过的名字"}};
    ASSERT_TRUE(store->update(Collection::items, moved).ok());
    EXPECT_EQ(ids("改过"), std::vector<int64_t>{});
    EXPECT_EQ(ids("改过", true), std::vector<int64_t>{*id});

    // An update of an id that no row has stores nothing, and finds nothing.
    Object ghost = item(1, "幽灵", 1);
    ghost["id"] = Literal{"777"};
    ASSERT_TRUE(store->update(Collection::items, ghost).ok());
    EXPECT_EQ(ids("幽灵"), std::vector<int64_t>{});

    ASSERT_TRUE(store->deleteByID(Collection::items, *id).ok());
    EXPECT_EQ(ids("改过", true), std::vector<int64_t>{});

    ASSERT_TRUE(store->deleteByListId(Collection::items, 1).ok());
    EXPECT_EQ(ids("报告"), std::vector<int64_t>{});
    EXPECT_EQ(ids("周报"), std::vector<int64_t>{8});

    // An import replaces everything.
    const std::string file = (dir / "other.json").string();
    std::ofstream(file) << R"({"lists":[{"id":1,"name":"L"}],"fields":[{"id":1,"listId":1,"type":"text"}],)"
                           R"("items":[{"id":40,"listId":1,"data":{"1":"导入的事项"}}]})";
    ASSERT_TRUE(ImportFromJSON(*store, file).ok());
    EXPECT_EQ(ids("周报"), std::vector<int64_t>{});
    EXPECT_EQ(ids("导入"), std::vector<int64_t>{40});

    // Lists archived and fields changed are read at each search.
    ASSERT_TRUE(store->update(Collection::lists, Object{{"id", Literal{"1"}}, {"archived", true}}).ok());
    EXPECT_EQ(ids("导入"), std::vector<int64_t>{});
    EXPECT_EQ(ids("导入", true), std::vector<int64_t>{40});

    // A restart builds the index again from the file.
    reopen();
    EXPECT_EQ(ids("导入", true), std::vector<int64_t>{40});
    ASSERT_TRUE(store->resetSearch().ok());
    EXPECT_EQ(ids("导入", true), std::vector<int64_t>{40});
}

// Writes that do not pass through this store: another connection (a second
// Quillmark on the file), and the restore of a snapshot, made while this
// store is open and while it is closed.
TEST_F(SearchTest, SeesWritesOfOtherConnectionsAndRestores) {
    const std::string folder = (dir / "backups").string();
    const backup::Minute now{2026, 1, 2, 3, 4};
    auto saved = backup::takeSnapshot(path, folder, backup::Kind::beforeImport, now);
    ASSERT_TRUE(saved.ok()) << saved.message();
    EXPECT_EQ(ids("报告"), (std::vector<int64_t>{1, 2}));

    rawExec(R"(UPDATE items SET data='{"data":{"2":"别处改的"},"listId":1}' WHERE id=1)");
    rawExec(R"(INSERT INTO items (id, listId, data) VALUES (50, 3, '{"data":{"9":"别处加的"},"listId":3}'))");
    EXPECT_EQ(ids("报告"), std::vector<int64_t>{2});
    EXPECT_EQ(ids("别处"), (std::vector<int64_t>{50, 1}));

    auto noSnapshot = [](const std::string& why) { ADD_FAILURE() << why; };
    auto restored = backup::restore(path, saved->path, folder, now, noSnapshot);
    ASSERT_TRUE(restored.ok()) << restored.message();
    EXPECT_EQ(ids("别处"), std::vector<int64_t>{});
    EXPECT_EQ(ids("报告"), (std::vector<int64_t>{1, 2}));

    // The restore of a stopped Quillmark, then its start.
    ASSERT_TRUE(store->deleteByID(Collection::items, 1).ok());
    EXPECT_EQ(ids("报告"), std::vector<int64_t>{2});
    store.reset();
    restored = backup::restore(path, saved->path, folder, backup::Minute{2026, 1, 2, 3, 5}, noSnapshot);
    ASSERT_TRUE(restored.ok()) << restored.message();
    reopen();
    EXPECT_EQ(ids("报告"), (std::vector<int64_t>{1, 2}));
}

// A checklist's steps are found by their texts, not by their ids or ticks.
TEST_F(SearchTest, FindsChecklistStepsByTheirText) {
    Object doc = item(1, "搬家", 1000);
    doc["data"] = Object{{"2", "搬家"},
                         {"77", json::Array{Object{{"id", "zq"}, {"text", "退押金"}, {"done", true}},
                                            Object{{"id", "s2"}, {"text", "订车"}, {"done", false}}}}};
    auto id = store->insert(Collection::items, doc);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(ids("押金"), std::vector<int64_t>{*id});
    EXPECT_EQ(ids("订车 搬家"), std::vector<int64_t>{*id});
    EXPECT_EQ(ids("zq"), std::vector<int64_t>{});
}

// A search never takes a turn in the write line: with a write held in the
// line, searches answer (and see every write committed before them); and a
// write committed meanwhile is found by the next search.
TEST_F(SearchTest, SearchesGoOnWhileTheWriteLineIsBusy) {
    sql::Pool pool(path);
    sql::WriteLine writes(pool);
    SearchIndex index(pool);
    auto find = [&](const std::string& word) {
        auto docs = index.search(queryWords(word), false, 50);
        EXPECT_TRUE(docs.ok()) << docs.message();
        return docs ? docs->size() : size_t{999};
    };
    EXPECT_EQ(find("报告"), 2u);  // built

    auto writeItem = [&](int64_t id, const std::string& name) {
        return writes.submit([&, id, name](sql::Conn& conn) -> Status {
            const std::string data = R"({"data":{"2":")" + name + R"("},"listId":1})";
            return sql::run(conn, "INSERT OR REPLACE INTO items (id, listId, data) VALUES (?, 1, ?)",
                            [&](sql::Stmt& st) {
                                st.bind(1, id);
                                st.bind(2, std::string_view(data));
                            });
        });
    };
    ASSERT_TRUE(writeItem(60, "排队之前").ok());

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::thread writer([&] {
        writes.submit([&](sql::Conn&) -> Status {
            holding.set_value();
            released.wait();
            return {};
        });
    });
    holding.get_future().wait();
    auto searching = std::async(std::launch::async, [&] { return find("排队"); });
    const bool answered = searching.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    writer.join();
    ASSERT_TRUE(answered) << "the search waited for the write line";
    EXPECT_EQ(searching.get(), 1u);

    ASSERT_TRUE(writeItem(61, "排队之后").ok());
    EXPECT_EQ(find("排队"), 2u);
    // Another connection's write is seen once the line is free.
    rawExec(R"(INSERT INTO items (id, listId, data) VALUES (62, 1, '{"data":{"2":"别处排队"},"listId":1}'))");
    EXPECT_EQ(find("排队"), 3u);
    writes.close();
}

}  // namespace
}  // namespace qm
