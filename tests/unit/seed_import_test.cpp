/*
 * Checks two ways a store gets its contents in bulk: seedIfNeeded, which fills in a sample list,
 * and ImportFromJSON, which replaces lists, fields and items from a file. The tests run them on
 * the fixture's store and then compare what was written, largely as exact text read over a second
 * connection, so key order, number spelling and timestamps all count. The "seeded" entry in meta
 * links the two: it decides whether a later seeding adds anything, and it is still set after an
 * import. Import failures are checked by comparing a dump of the tables taken beforehand with one
 * taken afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "import.h"
#include "seed.h"
#include "store_fixture.h"

namespace qm {
namespace {

using json::Literal;
using json::Object;

// A failed parse is recorded as a test failure and yields an empty object, so the caller never
// reads through a failed result.
Object parseDoc(std::string_view text) {
    auto v = json::parseAll(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? v->as<Object>() : Object{};
}

// Parsed numbers are held as their source text, hence the conversion here. stoll stops at the
// first character that is not a digit, so "1.5" would read as 1.
int64_t num(const json::Value& v) { return std::stoll(v.as<Literal>().text); }

class SeedTest : public StoreTest {};

TEST_F(SeedTest, NewDatabaseGetsTheSampleListOnce) {
    // The two clock readings bracket the seeding, so the list's createdAt has to fall between
    // them, whatever the exact millisecond was.
    const int64_t before = nowMillis();
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    const int64_t after = nowMillis();
    EXPECT_EQ(*store->metaGet("seeded"), "1");

    auto lists = store->queryAll(Collection::lists);
    auto fields = store->queryAll(Collection::fields);
    auto items = store->queryAll(Collection::items);
    ASSERT_TRUE(lists.ok() && fields.ok() && items.ok());
    ASSERT_EQ(lists->size(), 1u);
    ASSERT_EQ(fields->size(), 5u);
    ASSERT_EQ(items->size(), 3u);

    Object list = parseDoc((*lists)[0].text);
    // The seeding instant is taken from the stored list. Every other timestamp below is then
    // checked exactly, as an offset from this one value.
    const int64_t now = num(list.at("createdAt"));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    // The raw column has its keys in sorted order and carries no "id": for seeded rows the id
    // lives only in the row's own column.
    EXPECT_EQ(rawQuery("SELECT data FROM lists"),
              R"({"createdAt":)" + std::to_string(now) + R"(,"groupName":null,"name":"示例列表","order":1})");

    EXPECT_EQ(rawQuery("SELECT data FROM fields WHERE id=4"),
              R"({"listId":1,"name":"状态","options":[)"
              R"({"color":"gray","isDefault":true,"isEnd":false,"label":"未开始"},)"
              R"({"color":"blue","isDefault":false,"isEnd":false,"label":"进行中"},)"
              R"({"color":"green","isDefault":false,"isEnd":true,"label":"已完成"}],)"
              R"("order":4,"systemKey":"status","type":"single-select","visible":true})");
    struct FieldCase {
        const char* name;
        const char* type;
        const char* systemKey;  // "" = absent
    } fieldCases[] = {{"序号", "auto-number", "number"},
                      {"事项名称", "text", ""},
                      {"截止日期", "date", "dueDate"},
                      {"状态", "single-select", "status"},
                      {"进展", "progress", "progress"}};
    // Ids and order values both run from 1 to 5, so entry i of the table describes the field with
    // id i + 1. The items below refer to fields by these ids.
    for (int i = 0; i < 5; ++i) {
        Object f = parseDoc((*fields)[i].text);
        EXPECT_EQ(num(f.at("id")), i + 1);
        EXPECT_EQ(num(f.at("order")), i + 1);
        EXPECT_EQ(f.at("name").as<std::string>(), fieldCases[i].name);
        EXPECT_EQ(f.at("type").as<std::string>(), fieldCases[i].type);
        // The key is looked for first because an absent systemKey is expected for the second
        // field, and "" stands for that in the table.
        EXPECT_EQ(f.count("systemKey") ? f.at("systemKey").as<std::string>() : "", fieldCases[i].systemKey);
    }

    // Timestamps are in milliseconds: 24 * 3600000 = 86400000 for a day.
    constexpr int64_t day = 86400000, hour = 3600000;
    const std::string n = std::to_string(now);
    auto at = [&](int64_t offset) { return std::to_string(now + offset); };
    // The keys inside "data" are field ids: 2 is the name, 3 the due date, 4 the status and 5 the
    // progress entries. Field 1, the auto-number, has no stored value. The progress entries lie 6
    // hours and 1 hour before the seeding instant, oldest first.
    EXPECT_EQ(rawQuery("SELECT data FROM items WHERE id=1"),
              R"({"createdAt":)" + n + R"(,"data":{"2":"完成需求文档","3":)" + at(2 * day) +
                  R"(,"4":"进行中","5":[{"at":)" + at(-6 * hour) + R"(,"text":"已与产品确认需求范围"},{"at":)" +
                  at(-hour) + R"(,"text":"输出初版需求文档，待评审"}]},"listId":1,"updatedAt":)" + n + "}");
    // Each further item is dated one second earlier than the one before, so the creation times are
    // distinct: now, now - 1000, now - 2000. No progress is stored as an empty array, not as a
    // missing key.
    EXPECT_EQ(rawQuery("SELECT data FROM items WHERE id=2"),
              R"({"createdAt":)" + at(-1000) + R"(,"data":{"2":"设计原型评审","3":)" + at(5 * day) +
                  R"(,"4":"未开始","5":[]},"listId":1,"updatedAt":)" + at(-1000) + "}");
    EXPECT_EQ(rawQuery("SELECT data FROM items WHERE id=3"),
              R"({"createdAt":)" + at(-2000) + R"(,"data":{"2":"搭建项目骨架","3":)" + at(-day) +
                  R"(,"4":"已完成","5":[{"at":)" + at(-3 * day) + R"(,"text":"前端页面框架搭建完成"},{"at":)" +
                  at(-2 * day) + R"(,"text":"后端接口联调通过"}]},"listId":1,"updatedAt":)" + at(-2000) + "}");

    // With the marker set, a second call succeeds but adds nothing, so the count stays at 1.
    ASSERT_TRUE(seedIfNeeded(*store).ok());
    EXPECT_EQ(rawQuery("SELECT count(*) FROM lists"), "1");
}

TEST_F(SeedTest, MarkerDecidesAfterwards) {
    // Each case changes a seeded database and seeds again. The marker alone blocks a new sample,
    // even with no lists left. Without it, an active list also blocks one, but an archived list
    // does not: the third case ends with the archived list plus a new sample, 2 in all.
    struct Case {
        const char* name;
        const char* setup;  // SQL run on a seeded database
        const char* lists;  // count of lists after the next seedIfNeeded
    } cases[] = {
        {"deleted sample stays deleted", "DELETE FROM lists", "0"},
        {"marker gone, active list present: only the marker", "DELETE FROM meta", "1"},
        {"marker gone, every list archived: a new sample",
         R"(DELETE FROM meta; UPDATE lists SET data='{"archived":true}')", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker has to go along with the rows, or the seeding on the next line would do
        // nothing and the case would start without its sample.
        rawExec("DELETE FROM lists; DELETE FROM fields; DELETE FROM items; DELETE FROM meta");
        ASSERT_TRUE(seedIfNeeded(*store).ok());
        rawExec(c.setup);
        ASSERT_TRUE(seedIfNeeded(*store).ok());
        EXPECT_EQ(rawQuery("SELECT count(*) FROM lists"), c.lists);
        // Holds in all three cases, including the two whose setup deleted the marker: seeding
        // writes it back even when it adds no list.
        EXPECT_EQ(*store->metaGet("seeded"), "1");
    }
}

class ImportTest : public StoreTest {
protected:
    // Each call gets its own file through the counter. Binary mode keeps the bytes as given, byte
    // order mark included, and the temporary stream is closed at the end of its statement, so the
    // content is on disk before the path is returned.
    std::string writeFile(const std::string& content) {
        std::string p = (dir / ("import-" + std::to_string(++files) + ".json")).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Some data the import must replace, or keep when it fails.
    void fillOldData() {
        // A failing ASSERT leaves only this helper, not the test that called it. When called again
        // in one test, the marker makes the seeding a no-op, but another group is still added.
        ASSERT_TRUE(seedIfNeeded(*store).ok());
        ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", "工作"}}).ok());
        snapshot = dump();
    }
    // One line for each table. sqlite_sequence is included so that a failed import which only
    // moved an id counter would show up too. An empty table gives an empty line, since
    // group_concat is then NULL.
    std::string dump() {
        std::string out;
        for (const char* q : {"SELECT group_concat(id || ':' || data, ';') FROM lists",
                              "SELECT group_concat(id || ':' || listId || ':' || data, ';') FROM fields",
                              "SELECT group_concat(id || ':' || listId || ':' || data, ';') FROM items",
                              "SELECT group_concat(id || ':' || data, ';') FROM groups",
                              "SELECT group_concat(key || '=' || value, ';') FROM meta",
                              "SELECT group_concat(name || '=' || seq, ';') FROM sqlite_sequence"})
            out += rawQuery(q) + "\n";
        return out;
    }
    int files = 0;
    std::string snapshot;
};

// Packs several oddities into one file: member names in mixed case, a field without listId, a
// number written as 1.50, a group that must not be imported, and text after the closing brace.
constexpr const char* kExport =
    R"({"Lists":[{"id":3,"name":"甲","createdAt":1765432100123},{"name":"乙","id":10,"order":1.50}],)"
    R"("FIELDS":[{"id":7,"listId":3,"name":"f"},{"id":8,"name":"no list"}],)"
    R"("items":[{"id":1,"listId":3,"data":{"7":"x"}}],"groups":[{"id":1,"name":"ignored"}]} trailing)";

TEST_F(ImportTest, ReplacesListsFieldsItemsKeepingIdsAndDigits) {
    fillOldData();
    // The seeded list has id 1 and these take 2 to 21. An import that left the counter alone would
    // therefore give 22 below, not 11.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(store->insert(Collection::lists, Object{}).ok());  // seq beyond 10

    auto counts = ImportFromJSON(*store, writeFile(kExport));
    ASSERT_TRUE(counts.ok()) << counts.message();
    EXPECT_EQ(counts->lists, 2);
    EXPECT_EQ(counts->fields, 2);
    EXPECT_EQ(counts->items, 1);

    // 1.50 keeps its trailing zero, so the number's text is carried through unconverted. Imported
    // rows, unlike seeded ones, do keep their "id" in the document.
    EXPECT_EQ(rawQuery("SELECT group_concat(id || ':' || data, ' ') FROM lists"),
              R"(3:{"createdAt":1765432100123,"id":3,"name":"甲"} 10:{"id":10,"name":"乙","order":1.50})");
    // Field 8 names no list, so its listId column is 0.
    EXPECT_EQ(rawQuery("SELECT group_concat(id || ':' || listId, ' ') FROM (SELECT * FROM fields ORDER BY id)"),
              "7:3 8:0");
    EXPECT_EQ(rawQuery("SELECT count(*) FROM items WHERE listId=3"), "1");
    // The old group survives and the group in the file is left out.
    EXPECT_EQ(rawQuery("SELECT group_concat(data) FROM groups"), R"({"name":"工作"})");
    EXPECT_EQ(*store->metaGet("seeded"), "1");

    auto next = store->insert(Collection::lists, Object{});
    ASSERT_TRUE(next.ok());
    // The largest imported list id is 10. By the same rule fields go on from 8 to 9 and items from
    // 1 to 2.
    EXPECT_EQ(*next, 11);
    EXPECT_EQ(*store->insert(Collection::fields, Object{}), 9);
    EXPECT_EQ(*store->insert(Collection::items, Object{}), 2);
}

TEST_F(ImportTest, ByteOrderMarkAndEmptyFiles) {
    // A null or empty member counts as no records, and one of the three names is enough to make
    // the file an import. The largest accepted id is 2^53 - 1, yet the next insert still gets
    // 2^53, because the limit applies to the file and not to the counter.
    struct Case {
        std::string content;
        int64_t lists;
        int64_t nextList;  // the id the next new list gets
    } cases[] = {
        {"\xEF\xBB\xBF"
         R"({"lists":[{"id":2}]})",
         1, 3},
        {R"({"lists":null,"items":[]})", 0, 1},
        // What an empty database exports.
        {R"({"lists":[],"fields":[],"items":[]})", 0, 1},
        {R"({"Items":[]})", 0, 1},
        // The largest id the page can hold exactly.
        {R"({"lists":[{"id":9007199254740991}]})", 1, 9007199254740992},
    };
    for (const Case& c : cases) {
        // From the second round on, the marker is already set, so no new sample appears and the
        // round starts from what the last one left, plus one new group.
        fillOldData();
        auto counts = ImportFromJSON(*store, writeFile(c.content));
        ASSERT_TRUE(counts.ok()) << c.content << ": " << counts.message();
        EXPECT_EQ(counts->lists, c.lists);
        EXPECT_EQ(rawQuery("SELECT count(*) FROM lists"), std::to_string(c.lists));
        EXPECT_EQ(rawQuery("SELECT count(*) FROM items"), "0");
        EXPECT_EQ(rawQuery("SELECT count(*) FROM groups") != "0", true);
        EXPECT_EQ(*store->metaGet("seeded"), "1");
        // The next list follows the largest imported id, or starts at 1.
        EXPECT_EQ(*store->insert(Collection::lists, Object{}), c.nextList);
        // Clears the groups so that the check in the next round can only be met by the group
        // fillOldData adds in that round.
        rawExec("DELETE FROM groups");
    }
}

TEST_F(ImportTest, FailuresLeaveTheDatabaseAsItWas) {
    // Ids written as "7" or 5.0 count as missing, not as malformed JSON. The message for a
    // duplicate id is SQLite's own, so that case fails while rows are being inserted and the old
    // ones have to come back. The range limit is symmetric and covers listId as well as id.
    struct Case {
        std::string content;
        std::string message;  // exact, or a prefix when it ends with "*"
    } cases[] = {
        {R"({"lists":[{"id":1}],"items":[{"id":"7"}]})", "items 中存在缺少 id 的记录"},
        {R"({"lists":[{"name":"x"}]})", "lists 中存在缺少 id 的记录"},
        {R"({"fields":[{"id":5.0}]})", "fields 中存在缺少 id 的记录"},
        {R"({"items":[null]})", "items 中存在缺少 id 的记录"},
        {R"({"lists":[{"id":1},{"id":1}]})", "UNIQUE constraint failed: lists.id"},
        {R"([1])", "JSON解析失败: *"},
        {R"({"lists":{}})", "JSON解析失败: *"},
        {R"({"lists":[5]})", "JSON解析失败: *"},
        {R"({"lists":[)", "JSON解析失败: *"},
        {"", "JSON解析失败: EOF"},
        // Not an export: importing these would empty the database.
        {"null", "JSON解析失败: cannot read null as an import file"},
        {R"("lists")", "JSON解析失败: cannot read a string as an import file"},
        {"{}", "不是导出文件: 需要一个含有 lists、fields 或 items 的对象"},
        {R"({"name":"quillmark","version":"1.0.0","dependencies":{"lists":"^1"}})",
         "不是导出文件: 需要一个含有 lists、fields 或 items 的对象"},
        {R"({"list":[{"id":1}],"item":[]})", "不是导出文件: 需要一个含有 lists、fields 或 items 的对象"},
        // One member in two spellings: which one was meant is unknown.
        {R"({"lists":[{"id":1}],"LISTS":[{"id":2}]})", "成员 LISTS 与 lists 重复，无法确定导入哪一个"},
        {R"({"items":[],"fields":[],"Fields":null})", "成员 Fields 与 fields 重复，无法确定导入哪一个"},
        // Ids the page cannot hold exactly; 2^63-1 would also leave no next id.
        {R"({"lists":[{"id":9223372036854775807}]})",
         "lists 中的 id 超出范围: 9223372036854775807 (须在 -9007199254740991 到 9007199254740991 之间)"},
        {R"({"lists":[{"id":1}],"items":[{"id":9007199254740992,"listId":1}]})",
         "items 中的 id 超出范围: 9007199254740992 (须在 -9007199254740991 到 9007199254740991 之间)"},
        {R"({"fields":[{"id":-9007199254740992}]})",
         "fields 中的 id 超出范围: -9007199254740992 (须在 -9007199254740991 到 9007199254740991 之间)"},
        {R"({"lists":[{"id":1}],"fields":[{"id":2,"listId":9007199254740992}]})",
         "fields 中的 listId 超出范围: 9007199254740992 (须在 -9007199254740991 到 9007199254740991 之间)"},
        {R"({"items":[{"id":2,"listId":18014398509481984}]})",
         "items 中的 listId 超出范围: 18014398509481984 (须在 -9007199254740991 到 9007199254740991 之间)"},
    };
    // Filled once for all cases: each failure must leave the data equal to the same snapshot, so
    // the next case starts from an unchanged state.
    fillOldData();
    for (const Case& c : cases) {
        auto counts = ImportFromJSON(*store, writeFile(c.content));
        ASSERT_FALSE(counts.ok()) << c.content;
        // back() needs a message that is not empty, which holds for each entry. For a prefix, the
        // "*" is cut off and rfind from position 0 can match only at the start.
        if (c.message.back() == '*')
            EXPECT_EQ(counts.message().rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << counts.message();
        else EXPECT_EQ(counts.message(), c.message);
        EXPECT_EQ(dump(), snapshot) << c.content;
    }
    // A file that cannot be read is also an error, its message names the file, and the data stays
    // as it was.
    auto missing = ImportFromJSON(*store, (dir / "absent.json").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find("absent.json"), std::string::npos);
    EXPECT_EQ(dump(), snapshot);
}

}  // namespace
}  // namespace qm
