// The three system views, decided where the data lives: which items are due
// soon ("upcoming"), overdue, or today's work ("today"), by the same rules as
// the page's own gathering, so that the tray, the sidebar's counts and the
// page's view routes agree with what the page draws.
//
// The rules, as the page applies them to the documents the routes answer
// (numbers as JavaScript reads them):
//   - only items whose `listId` is the id of an active list (its `archived`
//     is not the boolean true) take part;
//   - a list's fields are taken in ascending id. Its due date fields are the
//     fields of type "date"; its status field is the first field of type
//     "single-select" whose name, in lower case, contains "状态" or
//     "status", else the first field of that type, else none;
//   - an item's due date is its value in the first due date field where it
//     holds neither null, nothing nor ""; only a number ever falls inside a
//     window;
//   - an item is completed when its status value, as text (an array joined
//     with spaces), contains none of the words "未" "不" "待" "not" "un"
//     "todo" "to do" "progress" "doing" "pending" "open" "active" "suspend"
//     "cancel" and one of "已完成" "已办结" "已关闭" "已结束" "完成" "done"
//     "completed" "complete" "finished" "closed" "resolved" (any case);
//   - it was touched at its `updatedAt`, else its `createdAt`, else 0 (the
//     first of them that JavaScript takes as true);
//   - with today, tomorrow and the day after as the local midnights (of the
//     computer's own time zone, whole calendar days, so days of 23 or 25
//     hours count as one day):
//       upcoming: not completed, due in [today, day after);
//       overdue:  not completed, due before today;
//       today:    due in [today, tomorrow), or completed and touched in
//                 [today, tomorrow).
//
// What each item holds for these rules is kept per store (Store::views())
// between calls, with a connection of its own, and brought up to date at
// each call from the store's change feed, which every connection's writes
// fill: a call after one item was written reads that item alone; after a
// change of fields, every item again. Every operation is thread-safe; the
// calls on one store take turns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "store.h"

namespace qm {

enum class View { upcoming, overdue, today };

// "upcoming", "overdue" or "today"; nothing for any other name.
std::optional<View> viewNamed(std::string_view name);

// How many items each view holds at `nowMillis` (epoch milliseconds, read in
// the computer's local time). Errors are the store's, unchanged. Safe to call
// from any thread, beside the request threads.
struct ViewCounts {
    int64_t upcoming = 0;
    int64_t overdue = 0;
    int64_t today = 0;
};
Result<ViewCounts> countViews(Store& store, int64_t nowMillis);

// The ids of the items of view `v` at `nowMillis`, ascending. Errors are the
// store's, unchanged.
Result<std::vector<int64_t>> viewItemIds(Store& store, View v, int64_t nowMillis);

// What the page needs to gather view `v` itself: the JSON text
// {"fields":[…],"items":[…],"lists":[…]} of the active lists that hold at
// least one item of the view, every field of those lists, and the items,
// each collection in ascending id and in the store's text form. The items
// are those of the view with every window one local day wider on each side
// (overdue: due before tomorrow), so that a page whose clock has passed
// midnight since, or not yet, still finds all its rows. Errors are the
// store's, unchanged.
Result<std::string> viewDocuments(Store& store, View v, int64_t nowMillis);

// The local midnights that start today, tomorrow and the day after, as the
// asking page reads its own clock: with them the answer holds exactly the
// view's items, as the page will gather them, and needs no margin.
struct PageDays {
    int64_t today;
    int64_t tomorrow;
    int64_t dayAfter;
};
// `text` is "T,T,T" (epoch milliseconds, strictly ascending, each of the two
// days 23 to 25 hours long); nothing otherwise.
std::optional<PageDays> parsePageDays(std::string_view text);
Result<std::string> viewDocuments(Store& store, View v, const PageDays& days);

// The local midnights that start the day of `nowMillis` and the days around
// it, in epoch milliseconds: days[k] starts the day k - 1 days from today
// (days[1] is today). The earliest instant of each calendar day, also when
// the clock skips or repeats midnight.
struct LocalDays {
    int64_t days[5];
    int64_t yesterday() const { return days[0]; }
    int64_t today() const { return days[1]; }
    int64_t tomorrow() const { return days[2]; }
    int64_t dayAfter() const { return days[3]; }
    int64_t thirdDay() const { return days[4]; }
};
LocalDays localDays(int64_t nowMillis);

// The store's index of the views, reading the file at `path` and keeping
// `hold` at its position in the feed. For the store itself.
namespace feed {
class Hold;
}
std::shared_ptr<ViewIndex> makeViewIndex(const std::string& path, feed::Hold& hold);

}  // namespace qm
