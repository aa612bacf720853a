// The system views' membership, on the case table that the page's unit tests
// read too (tests/fixtures/views_cases.json), over a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "json.h"
#include "store_fixture.h"
#include "views.h"

namespace qm {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Sets TZ for the scope (the machine's own zone when none is given).
class Zone {
public:
    explicit Zone(const std::optional<std::string>& tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        if (tz) setenv("TZ", tz->c_str(), 1);
        tzset();
    }
    ~Zone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// "YYYY-MM-DDTHH:MM:SS.mmm" in local time, as the page's new Date(y, m, d,
// h, min, s, ms) reads it (the table names no time that the clock skips).
int64_t localMillis(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec, &ms),
              7)
        << text;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm)) * 1000 + ms;
}

// Replaces every {"$local": text} inside `v` by its epoch milliseconds.
void resolveTimes(Value& v) {
    if (v.is<Object>()) {
        Object& o = v.as<Object>();
        if (o.size() == 1 && o.count("$local")) {
            v = Value(localMillis(o.at("$local").as<std::string>()));
            return;
        }
        for (auto& [k, member] : o) resolveTimes(member);
    } else if (v.is<Array>()) {
        for (Value& e : v.as<Array>()) resolveTimes(e);
    }
}

std::vector<int64_t> idsOf(const Value& v) {
    std::vector<int64_t> out;
    for (const Value& e : v.as<Array>()) out.push_back(json::getID64(e).first);
    return out;
}

Value loadCases() {
    std::ifstream in(QM_FIXTURES_DIR "/views_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parseAll(text.str());
    EXPECT_TRUE(parsed.ok()) << parsed.message();
    return parsed.ok() ? std::move(*parsed) : Value(Object{{"cases", Array{}}});
}

// The ids of one collection of a view's documents.
std::vector<int64_t> docIds(const Object& docs, const char* key) {
    std::vector<int64_t> out;
    for (const Value& d : docs.at(key).as<Array>()) out.push_back(json::getID64(d.as<Object>(), "id").first);
    return out;
}

class ViewsTest : public StoreTest {
protected:
    // Stores the case's lists, fields and items with their own ids.
    void storeCase(Object& c) {
        Status s = store->replaceContents([&](Store::Refill& r) -> Status {
            const std::pair<const char*, Collection> parts[] = {
                {"lists", Collection::lists}, {"fields", Collection::fields}, {"items", Collection::items}};
            for (auto [key, coll] : parts) {
                for (Value& d : c.at(key).as<Array>()) {
                    resolveTimes(d);
                    Object& doc = d.as<Object>();
                    if (Status st = r.insert(coll, json::getID64(doc, "id").first, doc); !st) return st;
                }
            }
            return {};
        });
        ASSERT_TRUE(s.ok()) << s.message();
    }
};

TEST_F(ViewsTest, CaseTable) {
    Value cases = loadCases();
    ASSERT_FALSE(cases.as<Object>().at("cases").as<Array>().empty());
    for (Value& cv : cases.as<Object>().at("cases").as<Array>()) {
        Object& c = cv.as<Object>();
        SCOPED_TRACE(c.at("name").as<std::string>());
        std::optional<std::string> tz;
        if (c.count("tz")) tz = c.at("tz").as<std::string>();
        Zone zone(tz);
        storeCase(c);

        // Every active list's id, and the lists each field belongs to.
        std::set<int64_t> active;
        for (const Value& l : c.at("lists").as<Array>()) {
            const Object& o = l.as<Object>();
            if (!(o.count("archived") && o.at("archived") == Value(true))) active.insert(json::getID64(o, "id").first);
        }

        for (const Value& check : c.at("checks").as<Array>()) {
            const Object& k = check.as<Object>();
            const std::string nowText = k.at("now").as<std::string>();
            SCOPED_TRACE("now " + nowText);
            const int64_t now = localMillis(nowText);

            auto counts = countViews(*store, now);
            ASSERT_TRUE(counts.ok()) << counts.message();
            const std::pair<const char*, int64_t> counted[] = {
                {"upcoming", counts->upcoming}, {"overdue", counts->overdue}, {"today", counts->today}};
            for (auto [name, n] : counted) EXPECT_EQ(n, int64_t(k.at(name).as<Array>().size())) << name;

            for (const char* name : {"upcoming", "overdue", "today"}) {
                SCOPED_TRACE(name);
                const View v = *viewNamed(name);
                std::vector<int64_t> want = idsOf(k.at(name));
                std::sort(want.begin(), want.end());
                auto got = viewItemIds(*store, v, now);
                ASSERT_TRUE(got.ok()) << got.message();
                EXPECT_EQ(*got, want);

                // The page's documents: the members among the items, the
                // active lists holding them and all of those lists' fields.
                auto text = viewDocuments(*store, v, now);
                ASSERT_TRUE(text.ok()) << text.message();
                auto parsed = json::parseAll(*text);
                ASSERT_TRUE(parsed.ok()) << parsed.message();
                const Object& docs = parsed->as<Object>();
                const std::vector<int64_t> items = docIds(docs, "items");
                EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
                EXPECT_TRUE(std::includes(items.begin(), items.end(), want.begin(), want.end()));
                std::set<int64_t> holding;
                for (const Value& it : docs.at("items").as<Array>()) {
                    const int64_t listId = json::getID64(it.as<Object>(), "listId").first;
                    EXPECT_TRUE(active.count(listId)) << "item of list " << listId;
                    holding.insert(listId);
                }
                const std::vector<int64_t> lists = docIds(docs, "lists");
                EXPECT_EQ(std::set<int64_t>(lists.begin(), lists.end()), holding);
                std::vector<int64_t> fieldsWanted;
                for (const Value& f : c.at("fields").as<Array>()) {
                    auto [listId, ok] = json::getID64(f.as<Object>(), "listId");
                    if (ok && holding.count(listId)) fieldsWanted.push_back(json::getID64(f.as<Object>(), "id").first);
                }
                std::sort(fieldsWanted.begin(), fieldsWanted.end());
                EXPECT_EQ(docIds(docs, "fields"), fieldsWanted);
            }
        }
    }
}

// The index kept between calls agrees, after every kind of write by this
// store or by another connection, with one built afresh over the same file.
TEST_F(ViewsTest, KeptIndexFollowsEveryWriter) {
    const int64_t now = localMillis("2024-05-15T12:00:00.000");
    const int64_t day = 86400000;
    const int64_t today = localDays(now).today();
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const char* statuses[] = {"已完成", "进行中", "Done", "未开始", ""};
    auto makeItem = [&](int64_t listId, int64_t dueField, int64_t statusField) {
        Object data;
        if (rnd(5)) data[std::to_string(dueField)] = Value(today + (int64_t(rnd(9)) - 4) * day + int64_t(rnd(day)));
        data[std::to_string(statusField)] = statuses[rnd(5)];
        return Object{
            {"listId", listId}, {"data", std::move(data)}, {"updatedAt", today - day + int64_t(rnd(2 * day))}};
    };

    // Two lists of a due date and a status each.
    std::vector<int64_t> lists, due, status;
    for (int l = 0; l < 2; ++l) {
        lists.push_back(*store->insert(Collection::lists, {{"name", "L"}}));
        due.push_back(*store->insert(Collection::fields, {{"listId", lists[l]}, {"name", "截止"}, {"type", "date"}}));
        status.push_back(
            *store->insert(Collection::fields, {{"listId", lists[l]}, {"name", "状态"}, {"type", "single-select"}}));
    }
    std::vector<int64_t> items;
    for (int i = 0; i < 200; ++i) {
        const int l = i % 2;
        items.push_back(*store->insert(Collection::items, makeItem(lists[l], due[l], status[l])));
    }

    auto expectSame = [&](const char* after) {
        SCOPED_TRACE(after);
        auto kept = countViews(*store, now);
        ASSERT_TRUE(kept.ok()) << kept.message();
        auto fresh = Store::openStore(path);
        ASSERT_TRUE(fresh.ok());
        auto built = countViews(**fresh, now);
        ASSERT_TRUE(built.ok()) << built.message();
        EXPECT_EQ(kept->upcoming, built->upcoming);
        EXPECT_EQ(kept->overdue, built->overdue);
        EXPECT_EQ(kept->today, built->today);
        for (const char* v : {"upcoming", "overdue", "today"}) {
            EXPECT_EQ(*viewItemIds(*store, *viewNamed(v), now), *viewItemIds(**fresh, *viewNamed(v), now)) << v;
        }
    };
    expectSame("the first items");
    ASSERT_GT(countViews(*store, now)->overdue, 0);

    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 30; ++i) {
            const int l = int(rnd(2));
            Object doc = makeItem(lists[l], due[l], status[l]);
            doc["id"] = items[rnd(items.size())];
            ASSERT_TRUE(store->update(Collection::items, doc).ok());
        }
        expectSame("replacing items");
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(store->deleteByID(Collection::items, items[rnd(items.size())]).ok());
        items.push_back(*store->insert(Collection::items, makeItem(lists[0], due[0], status[0])));
        expectSame("deleting and adding items");
    }

    // Archiving a list, and bringing it back.
    ASSERT_TRUE(store->update(Collection::lists, {{"id", lists[1]}, {"name", "L"}, {"archived", true}}).ok());
    expectSame("archiving a list");
    ASSERT_TRUE(store->update(Collection::lists, {{"id", lists[1]}, {"name", "L"}}).ok());
    expectSame("reactivating a list");

    // A field's type changed: the list's items have no due date any more.
    ASSERT_TRUE(
        store->update(Collection::fields, {{"id", due[0]}, {"listId", lists[0]}, {"name", "截止"}, {"type", "text"}})
            .ok());
    expectSame("a date field turned into text");
    // A new single-select named for status takes over from the first one.
    store->insert(Collection::fields, {{"listId", lists[1]}, {"name", "Task Status"}, {"type", "single-select"}});
    expectSame("a status field added");

    // Another connection writes (a second Quillmark, or an older one).
    rawExec("UPDATE items SET data=replace(data, '进行中', '已完成')");
    expectSame("another connection completed items");
    rawExec("DELETE FROM items WHERE id % 3 = 0");
    expectSame("another connection deleted items");

    // More changes than the log is replayed for, and a log pruned past the
    // last call: both read everything again.
    {
        Object data{{std::to_string(due[1]), Value(today)}};
        const std::string doc = json::toText(Value(Object{{"listId", lists[1]}, {"data", std::move(data)}}));
        rawExec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100)"
            " INSERT INTO items (listId, data) SELECT " +
            std::to_string(lists[1]) + ", '" + doc + "' FROM n");
    }
    expectSame("many items added");
    // The log pruned past the last call: the first of two new items is no
    // longer named in it.
    countViews(*store, now);
    const std::string overdueDoc = json::toText(
        Value(Object{{"listId", lists[1]}, {"data", Object{{std::to_string(due[1]), Value(today - day)}}}}));
    for (int i = 0; i < 2; ++i)
        rawExec("INSERT INTO items (listId, data) VALUES (" + std::to_string(lists[1]) + ", '" + overdueDoc + "')");
    rawExec("DELETE FROM feed WHERE seq < (SELECT max(seq) FROM feed)");
    expectSame("the log pruned past the last call");
    // Emptied: its numbers start again below the last one seen.
    rawExec("DELETE FROM feed");
    rawExec("INSERT INTO items (listId, data) VALUES (" + std::to_string(lists[1]) + ", '" + overdueDoc + "')");
    expectSame("the log emptied by hand");

    // The whole contents replaced, as an import does.
    Status s = store->replaceContents([&](Store::Refill& r) -> Status {
        if (Status st = r.insert(Collection::lists, 1, {{"name", "X"}}); !st) return st;
        if (Status st = r.insert(Collection::fields, 1, {{"listId", 1}, {"name", "d"}, {"type", "date"}}); !st)
            return st;
        return r.insert(Collection::items, 1, {{"listId", 1}, {"data", Object{{"1", Value(today - day)}}}});
    });
    ASSERT_TRUE(s.ok()) << s.message();
    expectSame("an import");
    EXPECT_EQ(countViews(*store, now)->overdue, 1);
}

// The day a moment falls in, in zones whose clocks skip or repeat an hour.
TEST(LocalDays, MidnightsAreTheFirstInstantOfEachCalendarDay) {
    struct Case {
        const char* tz;
        const char* now;
        const char* days[5];
    } cases[] = {
        {"UTC",
         "2024-02-28T23:59:59.999",
         {"2024-02-27T00:00:00.000", "2024-02-28T00:00:00.000", "2024-02-29T00:00:00.000", "2024-03-01T00:00:00.000",
          "2024-03-02T00:00:00.000"}},
        {"Europe/Berlin",
         "2024-10-27T12:00:00.000",
         {"2024-10-26T00:00:00.000", "2024-10-27T00:00:00.000", "2024-10-28T00:00:00.000", "2024-10-29T00:00:00.000",
          "2024-10-30T00:00:00.000"}},
        {"Europe/Berlin",
         "2024-03-31T00:00:00.000",
         {"2024-03-30T00:00:00.000", "2024-03-31T00:00:00.000", "2024-04-01T00:00:00.000", "2024-04-02T00:00:00.000",
          "2024-04-03T00:00:00.000"}},
        // Midnight does not exist on 4 November 2018 there: the day starts at 01:00.
        {"America/Sao_Paulo",
         "2018-11-03T23:30:00.000",
         {"2018-11-02T00:00:00.000", "2018-11-03T00:00:00.000", "2018-11-04T01:00:00.000", "2018-11-05T00:00:00.000",
          "2018-11-06T00:00:00.000"}},
        {"Asia/Shanghai",
         "2025-01-01T00:00:00.000",
         {"2024-12-31T00:00:00.000", "2025-01-01T00:00:00.000", "2025-01-02T00:00:00.000", "2025-01-03T00:00:00.000",
          "2025-01-04T00:00:00.000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.now);
        Zone zone(std::string(c.tz));
        const LocalDays d = localDays(localMillis(c.now));
        for (int k = 0; k < 5; ++k) EXPECT_EQ(d.days[k], localMillis(c.days[k])) << "day " << k;
        // One millisecond before a day's start is still the day before.
        EXPECT_EQ(localDays(d.today() - 1).tomorrow(), d.today());
        EXPECT_EQ(localDays(d.today()).today(), d.today());
    }
}

TEST(ViewNames, OnlyTheThreeViews) {
    EXPECT_EQ(viewNamed("upcoming"), View::upcoming);
    EXPECT_EQ(viewNamed("overdue"), View::overdue);
    EXPECT_EQ(viewNamed("today"), View::today);
    for (const char* other : {"", "Today", "counts", "today ", "all"}) EXPECT_FALSE(viewNamed(other)) << other;
}

}  // namespace
}  // namespace qm
