// The system views' routes, against the real server over loopback, on items
// placed around the current local day.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "harness.h"
#include "json.h"

namespace qmtest {
namespace {

using qm::json::Array;
using qm::json::Object;
using qm::json::Value;

// Local noon `days` from today, in epoch milliseconds.
int64_t localNoon(int days) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday += days;
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm)) * 1000;
}

// The local midnight that starts the day `days` from today.
int64_t localMidnight(int days) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday += days;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm)) * 1000;
}

int localDay() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_yday;
}

class ViewRoutesTest : public ::testing::Test {
protected:
    Reply call(const std::string& method, const std::string& target, const std::string& body = "") {
        return request(fresh.port(), method, target, body);
    }

    // Posts `doc` and gives its new id.
    int64_t post(const std::string& path, const Object& doc) {
        Reply r = call("POST", path, qm::json::toText(Value(doc)));
        EXPECT_EQ(r.status, 200) << r.body;
        auto parsed = qm::json::parseAll(r.body);
        return parsed.ok() ? qm::json::getID64(parsed->as<Object>(), "id").first : 0;
    }

    Object getObject(const std::string& target) {
        Reply r = call("GET", target);
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
        auto parsed = qm::json::parseAll(r.body);
        EXPECT_TRUE(parsed.ok() && parsed->is<Object>()) << r.body;
        return parsed.ok() && parsed->is<Object>() ? parsed->as<Object>() : Object{};
    }

    static std::vector<int64_t> ids(const Object& o, const char* key) {
        std::vector<int64_t> out;
        for (const Value& d : o.at(key).as<Array>()) out.push_back(qm::json::getID64(d.as<Object>(), "id").first);
        return out;
    }

    FreshServer fresh;
};

TEST_F(ViewRoutesTest, CountsAndDocumentsFollowTheStoredItems) {
    // Near midnight the day may change between placing the items and asking;
    // the second try then runs on one day.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int day = localDay();
        // The sample list holds items of its own: gone, so the counts are ours.
        for (const Value& l : [&] {
                 auto p = qm::json::parseAll(call("GET", "/api/lists").body);
                 return p.ok() ? p->as<Array>() : Array{};
             }()) {
            const std::string id = std::to_string(qm::json::getID64(l.as<Object>(), "id").first);
            call("DELETE", "/api/items/by-list?listId=" + id);
            call("DELETE", "/api/fields/by-list?listId=" + id);
            call("DELETE", "/api/lists/" + id);
        }
        const int64_t work = post("/api/lists", {{"name", "工作"}});
        const int64_t spare = post("/api/lists", {{"name", "没有到期的"}});
        const int64_t shelved = post("/api/lists", {{"name", "归档"}, {"archived", true}});
        const std::string due =
            std::to_string(post("/api/fields", {{"listId", work}, {"name", "截止"}, {"type", "date"}}));
        const std::string status =
            std::to_string(post("/api/fields", {{"listId", work}, {"name", "状态"}, {"type", "single-select"}}));
        const int64_t nameField = post("/api/fields", {{"listId", work}, {"name", "名称"}, {"type", "text"}});
        post("/api/fields", {{"listId", spare}, {"name", "截止"}, {"type", "date"}});
        const std::string shelvedDue =
            std::to_string(post("/api/fields", {{"listId", shelved}, {"name", "截止"}, {"type", "date"}}));

        auto item = [&](int64_t listId, Object data, Object extra = {}) {
            extra.insert_or_assign("listId", listId);
            extra.insert_or_assign("data", std::move(data));
            return post("/api/items", extra);
        };
        const int64_t dueToday = item(work, {{due, localNoon(0)}, {status, "进行中"}});
        const int64_t dueTomorrow = item(work, {{due, localNoon(1)}});
        const int64_t late = item(work, {{due, localNoon(-3)}, {status, "未开始"}});
        const int64_t doneLate = item(work, {{due, localNoon(-3)}, {status, "已完成"}}, {{"updatedAt", localNoon(-2)}});
        const int64_t doneToday = item(work, {{status, "Done"}}, {{"updatedAt", localNoon(0)}});
        item(work, {{due, localNoon(5)}});
        item(shelved, {{shelvedDue, localNoon(0)}});

        Object counts = getObject("/api/views/counts");
        if (localDay() != day) continue;
        EXPECT_EQ(qm::json::toText(Value(counts)), R"({"overdue":1,"today":2,"upcoming":2})");

        // The members, and those within a day of a window: an item due today
        // is overdue tomorrow, one due tomorrow is today's then.
        struct Want {
            const char* view;
            std::vector<int64_t> items;
        } wants[] = {
            {"upcoming", {dueToday, dueTomorrow}},
            {"overdue", {dueToday, late}},
            {"today", {dueToday, dueTomorrow, doneToday}},
        };
        for (const Want& w : wants) {
            SCOPED_TRACE(w.view);
            Object docs = getObject(std::string("/api/views/") + w.view);
            EXPECT_EQ(ids(docs, "items"), w.items);
            EXPECT_EQ(ids(docs, "lists"), std::vector<int64_t>{work});
            EXPECT_EQ(ids(docs, "fields"), (std::vector<int64_t>{std::stoll(due), std::stoll(status), nameField}));
        }
        (void)doneLate;
        // On the days the page names, the view's members alone.
        const std::string days = "?days=" + std::to_string(localMidnight(0)) + "," + std::to_string(localMidnight(1)) +
                                 "," + std::to_string(localMidnight(2));
        const Want exact[] = {
            {"upcoming", {dueToday, dueTomorrow}},
            {"overdue", {late}},
            {"today", {dueToday, doneToday}},
        };
        for (const Want& w : exact) {
            SCOPED_TRACE(std::string(w.view) + days);
            Object docs = getObject(std::string("/api/views/") + w.view + days);
            EXPECT_EQ(ids(docs, "items"), w.items);
            EXPECT_EQ(ids(docs, "lists"), std::vector<int64_t>{work});
        }
        // Yesterday's days, as a page whose clock has not passed midnight:
        // what was due today is tomorrow's then, and nothing is overdue yet.
        const std::string before = "?days=" + std::to_string(localMidnight(-1)) + "," +
                                   std::to_string(localMidnight(0)) + "," + std::to_string(localMidnight(1));
        EXPECT_EQ(ids(getObject("/api/views/upcoming" + before), "items"), (std::vector<int64_t>{dueToday}));
        EXPECT_EQ(ids(getObject("/api/views/overdue" + before), "items"), (std::vector<int64_t>{late}));

        // A write is seen by the next count: the late item completed.
        Reply r = call("PUT", "/api/items/" + std::to_string(late),
                       qm::json::toText(Value(
                           Object{{"listId", work}, {"data", Object{{due, localNoon(-3)}, {status, "已完成"}}}})));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(qm::json::toText(Value(getObject("/api/views/counts"))), R"({"overdue":0,"today":2,"upcoming":2})");
        EXPECT_EQ(ids(getObject("/api/views/overdue"), "items"), std::vector<int64_t>{dueToday});
        // A view without members names no list.
        call("DELETE", "/api/items/" + std::to_string(dueToday));
        EXPECT_EQ(qm::json::toText(Value(getObject("/api/views/overdue"))), R"({"fields":[],"items":[],"lists":[]})");
        if (localDay() == day) return;
    }
    FAIL() << "the day changed during both attempts";
}

TEST_F(ViewRoutesTest, UnknownViewsAndOtherMethods) {
    for (const char* target : {"/api/views/soon", "/api/views/Today", "/api/views/"}) {
        SCOPED_TRACE(target);
        Reply r = call("GET", target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
    EXPECT_EQ(call("GET", "/api/views/soon").body, "no such view: soon\n");
    // Days that are not three local midnights a calendar day apart.
    const int64_t day = 86400000, t = 1765843200000;
    auto join = [](int64_t a, int64_t b, int64_t c) {
        return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
    };
    for (const std::string& days :
         {std::string(), std::string("1,2,3"), join(t, t + day, t + day), join(t, t - day, t - 2 * day),
          join(t, t + day + 3600001, t + 2 * day), join(t, t + day, t + 2 * day) + ",",
          join(t, t + day, t + 2 * day) + "x", std::to_string(t) + "," + std::to_string(t + day), std::string("a,b,c"),
          std::string("-9223372036854775808,0,86400000"),
          std::string("9223372036854775807,9223372036854775807,9223372036854775807")}) {
        SCOPED_TRACE(days);
        Reply r = call("GET", "/api/views/today?days=" + days);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "days must be three local midnights: " + days + "\n");
    }
    // A 23- and a 25-hour day, as where the clocks move, are days.
    EXPECT_EQ(
        call("GET", "/api/views/today?days=" + join(t, t + int64_t{23} * 3600000, t + int64_t{48} * 3600000)).status,
        200);
    // Only GET (and HEAD) are routes here.
    EXPECT_EQ(call("POST", "/api/views/counts", "{}").status, 404);
    EXPECT_EQ(call("DELETE", "/api/views/today").status, 404);
    Connection c(fresh.port());
    ASSERT_TRUE(c.sendRaw(requestText(fresh.port(), "HEAD", "/api/views/today")));
    Reply head = c.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

}  // namespace
}  // namespace qmtest
