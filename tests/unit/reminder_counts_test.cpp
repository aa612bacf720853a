// What a reminder names, from a real store: items due today that are not
// completed, and overdue ones; not what is due tomorrow, done already, or in
// an archived list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "store_fixture.h"
#include "tray_menu.h"

namespace qm {
namespace {

// Epoch milliseconds of a local time in the zone the test sets.
int64_t local(int year, int month, int day, int hour, int minute = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day, tm.tm_hour = hour, tm.tm_min = minute;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm)) * 1000;
}

class ReminderCounts : public StoreTest {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
        setenv("TZ", "CST-8", 1);
        tzset();
        StoreTest::SetUp();
    }
    void TearDown() override {
        StoreTest::TearDown();
        if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    // A list with a name, a due date and a status field.
    struct List {
        int64_t id, name, due, status;
    };
    List list(bool archived = false) {
        Document doc{{"name", "工作"}, {"order", 1}};
        if (archived) doc["archived"] = true;
        auto id = store->insert(Collection::lists, doc);
        EXPECT_TRUE(id.ok());
        auto field = [&](const char* name, const char* type) {
            auto f = store->insert(Collection::fields, {{"listId", *id}, {"name", name}, {"type", type}});
            EXPECT_TRUE(f.ok());
            return f.ok() ? *f : 0;
        };
        return {*id, field("事项名称", "text"), field("截止日期", "date"), field("状态", "single-select")};
    }

    // An item; `due` 0 for none; `updated` when it was last saved.
    void item(const List& l, int64_t due, const char* status, int64_t updated) {
        json::Object data{{std::to_string(l.name), "x"}, {std::to_string(l.status), status}};
        if (due) data[std::to_string(l.due)] = due;
        ASSERT_TRUE(store->insert(Collection::items, {{"listId", l.id}, {"data", data}, {"updatedAt", updated}}).ok());
    }

    std::optional<std::string> savedTz_;
};

TEST_F(ReminderCounts, DueTodayNotCompletedAndOverdueNotCompleted) {
    const int64_t now = local(2024, 5, 15, 9), yesterday = local(2024, 5, 14, 18);
    const List work = list(), archived = list(true);
    item(work, local(2024, 5, 15, 0), "进行中", yesterday);       // due today: counts
    item(work, local(2024, 5, 15, 23, 59), "", yesterday);        // due today, no status: counts
    item(work, local(2024, 5, 15, 12), "已完成", yesterday);      // due today, done yesterday
    item(work, local(2024, 5, 15, 12), "已完成", now);            // due today, done today
    item(work, 0, "已完成", now);                                 // no due date, done today
    item(work, local(2024, 5, 16, 0), "未开始", yesterday);       // due tomorrow
    item(work, local(2024, 5, 14, 23, 59), "未开始", yesterday);  // overdue: counts
    item(work, local(2020, 1, 1, 8), "待处理", yesterday);        // overdue: counts
    item(work, local(2024, 5, 10, 8), "已完成", yesterday);       // overdue but done
    item(archived, local(2024, 5, 15, 12), "未开始", yesterday);
    item(archived, local(2024, 5, 1, 12), "未开始", yesterday);

    auto counts = dueCounts(*store, now);
    ASSERT_TRUE(counts.ok()) << counts.message();
    EXPECT_EQ(counts->today, 2);
    EXPECT_EQ(counts->overdue, 2);
    EXPECT_EQ(reminders::reminderText(*counts), "今天到期 2 项，已超期 2 项");

    // At the next midnight today's two are overdue and tomorrow's is due.
    counts = dueCounts(*store, local(2024, 5, 16, 0));
    ASSERT_TRUE(counts.ok()) << counts.message();
    EXPECT_EQ(counts->today, 1);
    EXPECT_EQ(counts->overdue, 4);
}

TEST_F(ReminderCounts, AStoreErrorIsPassedOn) {
    rawExec("DROP TABLE items");
    auto counts = dueCounts(*store, local(2024, 5, 15, 9));
    ASSERT_FALSE(counts.ok());
    EXPECT_NE(counts.message().find("items"), std::string::npos) << counts.message();
}

}  // namespace
}  // namespace qm
