/*
 * Tests the document store through its public calls, with a raw SQLite connection as a second view
 * of the same file. The usual path is to write through the store and look at the raw row, or to
 * write a raw row and read it through the store, because the two forms differ: the column holds
 * the document as it was given, while a read puts in the row's id and normalizes the text. Later
 * tests cover broken rows, reused buffers, locking, threads and the replacement of all contents in
 * one transaction.
 */
#include "store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "store_fixture.h"

namespace qm {
namespace {

using json::Literal;
using json::Object;

TEST_F(StoreTest, OpenCreatesSchemaInWalModeAndKeepsExistingData) {
    // WAL mode is a property of the database file, so the separate raw connection sees it as well.
    EXPECT_EQ(pragma("journal_mode"), "wal");
    for (const char* name : {"lists", "fields", "items", "groups", "meta", "idx_fields_listId", "idx_items_listId"})
        EXPECT_EQ(rawQuery(std::string("SELECT count(*) FROM sqlite_master WHERE name='") + name + "'"), "1") << name;
    ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", "g"}}).ok());
    // Opening runs over a file that already has its tables, and the row in it has to survive.
    reopen();
    auto groups = store->queryAll(Collection::groups);
    ASSERT_TRUE(groups.ok());
    EXPECT_EQ(groups->size(), 1u);
}

TEST_F(StoreTest, OpenFailsWithEngineMessage) {
    // A folder where the database file should be cannot be opened as one.
    std::filesystem::create_directory(dir / "db-is-a-folder");
    auto s = Store::openStore((dir / "db-is-a-folder").string());
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(s.message().empty());
}

TEST_F(StoreTest, EmptyCollectionsReadAsEmpty) {
    for (Collection c : {Collection::lists, Collection::fields, Collection::items, Collection::groups}) {
        auto docs = store->queryAll(c);
        ASSERT_TRUE(docs.ok());
        EXPECT_TRUE(docs->empty());
    }
    auto lists = store->listAll(true);
    ASSERT_TRUE(lists.ok());
    EXPECT_TRUE(lists->empty());
}

TEST_F(StoreTest, InsertWritesTextFormAndReadsBackWithRowId) {
    // The id in the document is deliberately not the one the row gets. The column keeps 99, while
    // a read gives the row's own id, 1. Likewise 1.50 is stored as written but read as 1.5,
    // whereas <, > and & are escaped in both forms.
    Object doc{
        {"name", "<a&b>"}, {"id", Literal{"99"}}, {"order", Literal{"1.50"}}, {"createdAt", Literal{"1765432100123"}}};
    auto id = store->insert(Collection::lists, doc);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, 1);
    EXPECT_EQ(rawQuery("SELECT data FROM lists WHERE id=1"),
              R"({"createdAt":1765432100123,"id":99,"name":"\u003ca\u0026b\u003e","order":1.50})");
    auto docs = store->queryAll(Collection::lists);
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs->size(), 1u);
    EXPECT_EQ((*docs)[0].text, R"({"createdAt":1765432100123,"id":1,"name":"\u003ca\u0026b\u003e","order":1.5})");
    auto one = store->getByID(Collection::lists, 1);
    ASSERT_TRUE(one.ok());
    // Reading one row must give the same text as reading the whole collection.
    EXPECT_EQ(one->text, (*docs)[0].text);
}

TEST_F(StoreTest, IdsAreNeverReused) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->insert(Collection::items, Object{}).ok());
    // Deletes the newest row on purpose: a plain SQLite rowid table would hand out 3 again, since
    // it continues from the largest id present.
    ASSERT_TRUE(store->deleteByID(Collection::items, 3).ok());
    auto id = store->insert(Collection::items, Object{});
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, 4);
}

TEST_F(StoreTest, ListIdColumnFollowsReadableListIdOnly) {
    // Only an integer, given as literal text or as an int64_t, reaches the column. The rest,
    // including "5" as a string and 5.0, are stored with 0 and no error.
    struct Case {
        const char* name;
        Object doc;
        int64_t column;
    } cases[] = {
        {"integer", Object{{"listId", Literal{"5"}}}, 5},
        {"server integer", Object{{"listId", int64_t{6}}}, 6},
        {"missing", Object{}, 0},
        {"string", Object{{"listId", "5"}}, 0},
        {"fraction form", Object{{"listId", Literal{"5.0"}}}, 0},
        {"null", Object{{"listId", nullptr}}, 0},
    };
    for (const Case& c : cases) {
        auto id = store->insert(Collection::items, c.doc);
        ASSERT_TRUE(id.ok()) << c.name;
        EXPECT_EQ(rawQuery("SELECT listId FROM items WHERE id=" + std::to_string(*id)), std::to_string(c.column))
            << c.name;
    }
    // Three documents contain a five in some form, but only the true integer is found by list id.
    // The others are still in the full read below.
    auto five = store->queryByListId(Collection::items, 5);
    ASSERT_TRUE(five.ok());
    EXPECT_EQ(five->size(), 1u);
    auto all = store->queryAll(Collection::items);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), std::size(cases));
}

TEST_F(StoreTest, UpdateReplacesWholeDocumentAndMovesListId) {
    auto id = store->insert(Collection::fields, Object{{"listId", Literal{"2"}}, {"name", "a"}, {"keep", true}});
    ASSERT_TRUE(id.ok());
    // There is no merging: "keep" vanishes because the new document lacks it, and the column falls
    // from 2 to 0 because listId is gone too.
    ASSERT_TRUE(store->update(Collection::fields, Object{{"id", *id}, {"name", "b"}}).ok());
    auto doc = store->getByID(Collection::fields, *id);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->text, R"({"id":1,"name":"b"})");
    EXPECT_EQ(rawQuery("SELECT listId FROM fields WHERE id=1"), "0");

    // An id given as a string does not count as an id, so nothing is written, although a row with
    // id 1 exists.
    Status missing = store->update(Collection::fields, Object{{"id", "1"}, {"name", "c"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "missing id");
    // Updating an id with no row succeeds and inserts nothing, so the count stays at 1. Callers
    // cannot learn from the status whether a row was changed.
    EXPECT_TRUE(store->update(Collection::fields, Object{{"id", int64_t{404}}}).ok());
    EXPECT_EQ(rawQuery("SELECT count(*) FROM fields"), "1");
}

TEST_F(StoreTest, MissingRowsAndDeletes) {
    // A missing row is an error when read, while deleting one is not.
    auto none = store->getByID(Collection::items, 999);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.message(), "sql: no rows in result set");
    EXPECT_TRUE(store->deleteByID(Collection::groups, 999).ok());

    // Items 1 to 3 go to list 1 and item 4 to list 2, so deleting by list id 1 leaves just item 4.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(store->insert(Collection::items, Object{{"listId", Literal{i < 3 ? "1" : "2"}}}).ok());
    ASSERT_TRUE(store->deleteByListId(Collection::items, 1).ok());
    auto left = store->queryAll(Collection::items);
    ASSERT_TRUE(left.ok());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].text, R"({"id":4,"listId":2})");
}

TEST_F(StoreTest, RowsAreStoredAsIsAndReadWithTheRowId) {
    // Rows written past the store: an empty string and a JSON null both read as a document with
    // only its id. The embedded id 50 gives way to the row's 2, and the keys come back sorted.
    rawExec(R"(INSERT INTO lists (id, data) VALUES (1, ''), (2, '{"id":50,"b":1,"a":2}'), (3, 'null'))");
    auto docs = store->queryAll(Collection::lists);
    ASSERT_TRUE(docs.ok());
    ASSERT_EQ(docs->size(), 3u);
    EXPECT_EQ((*docs)[0].text, R"({"id":1})");
    EXPECT_EQ((*docs)[1].text, R"({"a":2,"b":1,"id":2})");
    EXPECT_EQ((*docs)[2].text, R"({"id":3})");
}

// A row that cannot be read is left out of the reads of many, and named; it
// does not take the others down with it. Read alone it is an error.
TEST_F(StoreTest, OneBrokenRowIsLeftOutOfEveryReadOfMany) {
    // Row 2 is the broken one in both tables: valid JSON that is not an object among the items,
    // and text that is not JSON among the lists.
    rawExec(R"(INSERT INTO items (listId, data) VALUES (1, '{}'), (1, '[1]'), (1, '{"a":1}'))");
    rawExec(R"(INSERT INTO lists (data) VALUES ('{}'), ('not json'), ('{"archived":true}'))");
    // The reads run while the table is being built, so each entry already holds its result. The
    // broken list is reported by both the active and the archived read, since its flag cannot be
    // known.
    struct Case {
        const char* what;
        Result<Documents> docs;
        std::string text;
        std::vector<std::string> skipped;
    };
    Case cases[] = {
        {"all items", store->queryAll(Collection::items), R"([{"id":1},{"a":1,"id":3}])", {"items id=2"}},
        {"a list's items", store->queryByListId(Collection::items, 1), R"([{"id":1},{"a":1,"id":3}])", {"items id=2"}},
        {"active lists", store->listAll(false), R"([{"id":1}])", {"lists id=2"}},
        {"archived lists", store->listAll(true), R"([{"archived":true,"id":3}])", {"lists id=2"}},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.docs.ok()) << c.what << ": " << c.docs.message();
        EXPECT_EQ(c.docs->skipped(), c.skipped) << c.what;
        EXPECT_EQ(c.docs->takeArrayText(), c.text) << c.what;
    }
    EXPECT_FALSE(store->getByID(Collection::items, 2).ok());
    EXPECT_TRUE(store->getByID(Collection::items, 1).ok());
    // Skipping leaves the stored row untouched, so its content can still be recovered.
    EXPECT_EQ(rawQuery("SELECT data FROM items WHERE id=2"), "[1]");
}

TEST_F(StoreTest, ListAllSplitsOnBooleanTrueOnly) {
    // The rows get ids 1 to 7 in this order. Only 3 and 7 hold the boolean true; null, "true" and
    // 1 leave a list active, and the position of the key makes no difference.
    const char* stored[] = {R"({"name":"plain"})",       R"({"archived":false})",  R"({"archived":true})",
                            R"({"archived":null})",      R"({"archived":"true"})", R"({"archived":1})",
                            R"({"z":0,"archived":true})"};
    for (const char* s : stored) rawExec(std::string("INSERT INTO lists (data) VALUES ('") + s + "')");
    // Joins the ids with a comma after each, so both membership and order are compared in one
    // string.
    auto ids = [](const Documents& docs) {
        std::string out;
        for (const auto& d : docs) {
            auto v = json::parseAll(d.text);
            out += v->as<Object>().at("id").as<Literal>().text + ",";
        }
        return out;
    };
    auto archived = store->listAll(true);
    auto active = store->listAll(false);
    ASSERT_TRUE(archived.ok() && active.ok());
    EXPECT_EQ(ids(*archived), "3,7,");
    EXPECT_EQ(ids(*active), "1,2,4,5,6,");
}

// Large reads fill a buffer kept from an earlier answer: the text must be
// exactly the documents, whatever that buffer held and however large it was.
TEST_F(StoreTest, LargeReadsInAKeptBufferHoldOnlyTheirDocuments) {
    constexpr int kItems = 3000;  // about 1.2 MB of text, above what is kept
    // Each name is 400 random hex digits, so the documents differ and a piece that is lost,
    // repeated or out of place changes the text.
    rawExec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO items (listId, data) SELECT 1, '{\"name\":\"' || hex(randomblob(200)) || '\"}' FROM n");
    // The expected array is put together from single reads, to compare the bulk read with
    // something not produced by the same call.
    std::string expected = "[";
    for (int id = 1; id <= kItems; ++id) {
        auto one = store->getByID(Collection::items, id);
        ASSERT_TRUE(one.ok());
        if (id > 1) expected += ',';
        expected += one->text;
    }
    expected += ']';

    // One buffer is larger than the answer of about 1.2 MB and one is smaller (1 MiB is 1048576
    // bytes), so both reuse and growth are covered.
    for (size_t stale : {size_t(8) << 20, size_t(1) << 20}) {
        // The filler never occurs in the documents, so any leftover byte makes the comparison
        // fail.
        Documents::recycle(std::string(stale, 'x'));
        for (int round = 0; round < 2; ++round) {  // the second read is sized by the first
            auto docs = store->queryAll(Collection::items);
            ASSERT_TRUE(docs.ok()) << docs.message();
            ASSERT_EQ(docs->size(), size_t(kItems));
            std::string text = docs->takeArrayText();
            EXPECT_EQ(text, expected) << "stale buffer of " << stale << " bytes, round " << round;
            // Handing the text back makes it available to the next round's read.
            Documents::recycle(std::move(text));
        }
    }
    // A small read beside it is untouched by the kept buffer.
    auto lists = store->queryAll(Collection::lists);
    ASSERT_TRUE(lists.ok());
    EXPECT_EQ(lists->takeArrayText(), "[]");
}

TEST_F(StoreTest, MetaGetSetUpserts) {
    auto missing = store->metaGet("seeded");
    // A key that was never set is no error and reads as "", so callers cannot tell it from a
    // stored empty value.
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, "");
    ASSERT_TRUE(store->metaSet("seeded", "1").ok());
    ASSERT_TRUE(store->metaSet("seeded", "2").ok());
    EXPECT_EQ(*store->metaGet("seeded"), "2");
    EXPECT_EQ(rawQuery("SELECT count(*) FROM meta"), "1");
}

TEST_F(StoreTest, ReadersKeepReadingWhileAWriterHoldsTheLock) {
    ASSERT_TRUE(store->insert(Collection::lists, Object{{"name", "a"}}).ok());
    // Another connection holds the write lock in an open transaction.
    sqlite3* other = openRaw();
    // BEGIN IMMEDIATE takes the write lock at once and the insert stays uncommitted. In WAL mode a
    // reader still gets the last committed state and does not wait.
    ASSERT_EQ(
        sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO lists (data) VALUES ('{}');", nullptr, nullptr, nullptr),
        SQLITE_OK);
    auto docs = store->queryAll(Collection::lists);
    ASSERT_TRUE(docs.ok()) << docs.message();
    EXPECT_EQ(docs->size(), 1u);  // the uncommitted row is not seen
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST_F(StoreTest, ConcurrentWritersAndReadersAllSucceed) {
    constexpr int kThreads = 8, kPerThread = 40;
    // The threads only count failures; the checks are made on the main thread after all of them
    // have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest may
        // be captured by reference, since the joins come before any of it goes out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto id = store->insert(Collection::items, Object{{"listId", int64_t{t}}});
                if (!id.ok()) ++failures;
                if (!store->queryByListId(Collection::items, t).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads with 40 inserts each must give 320 different ids, so a lost row or a shared id
    // would lower the count.
    EXPECT_EQ(rawQuery("SELECT count(DISTINCT id) FROM items"), std::to_string(kThreads * kPerThread));
}

// The replacement is all or nothing, touches only lists, fields and items,
// and moves each table's next id past the largest one written.
TEST_F(StoreTest, ReplaceContentsIsOneTransaction) {
    ASSERT_TRUE(store->insert(Collection::lists, Object{{"name", "old"}}).ok());
    ASSERT_TRUE(store->insert(Collection::groups, Object{{"name", "g"}}).ok());
    const std::string before = rawQuery("SELECT group_concat(id || data) FROM lists");

    // In the first case both writes succeed and the fill then returns an error, so completed work
    // has to be undone. In the second the insert itself is refused, and the Ok in end is never
    // reached.
    struct Case {
        Collection collection;
        Status end;  // what the fill gives after its one insert
        const char* message;
    } failing[] = {
        {Collection::lists, Error{"stopped"}, "stopped"},
        {Collection::groups, Status::Ok(), "groups are not replaced"},
    };
    for (const Case& c : failing) {
        Status s = store->replaceContents([&](Store::Refill& r) -> Status {
            // The fill passes on the first failure, and that status becomes the result of
            // replaceContents, message included.
            if (Status ins = r.insert(c.collection, 5, Object{{"id", int64_t{5}}}); !ins) return ins;
            if (Status m = r.metaSet("seeded", "1"); !m) return m;
            return c.end;
        });
        EXPECT_EQ(s.message(), c.message);
        EXPECT_EQ(rawQuery("SELECT group_concat(id || data) FROM lists"), before);
        // The marker was set inside the fill in the first case, so an empty value shows that meta
        // is rolled back along with the rows.
        EXPECT_EQ(*store->metaGet("seeded"), "");
    }

    // Writes a single field and no list, so the old list must be gone although nothing replaced
    // it.
    Status s = store->replaceContents([](Store::Refill& r) {
        return r.insert(Collection::fields, 9, Object{{"id", int64_t{9}}, {"listId", int64_t{4}}});
    });
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(rawQuery("SELECT count(*) FROM lists"), "0");
    EXPECT_EQ(rawQuery("SELECT id || ':' || listId FROM fields"), "9:4");
    EXPECT_EQ(rawQuery("SELECT count(*) FROM groups"), "1");
    // Fields continue after the 9 just written. Lists received no rows, so their counter starts
    // again at 1, the id the old list had.
    EXPECT_EQ(*store->insert(Collection::fields, Object{}), 10);
    EXPECT_EQ(*store->insert(Collection::lists, Object{}), 1);
}

TEST_F(StoreTest, ClosedStoreReportsAnError) {
    store->close();
    // Closing twice is allowed, and a read afterwards returns an error instead of using the closed
    // database.
    store->close();
    EXPECT_FALSE(store->queryAll(Collection::lists).ok());
}

}  // namespace
}  // namespace qm
