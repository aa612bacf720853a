// The hand-over of tray menu clicks between the tray's loop and the menu task.
// A waiter only ever sees clicks delivered after it began to wait, so the
// tests keep delivering until the waiter answers (bounded) instead of
// guessing when it has started.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tray_clicks.h"

namespace {

using namespace std::chrono_literals;
using qm::tray::ClickChannel;
using qm::tray::ItemId;

// Delivers `id` every 5 ms until `done` is ready; false after 5 s, with the
// channel closed so that the waiter ends and the test does not hang.
template <class T>
bool deliverUntil(ClickChannel& clicks, ItemId id, std::future<T>& done) {
    for (int i = 0; i < 1000; ++i) {
        clicks.deliver(id);
        if (done.wait_for(5ms) == std::future_status::ready) return true;
    }
    clicks.close();
    return false;
}

TEST(ClickChannel, ClickWithNobodyWaitingIsDropped) {
    ClickChannel clicks;
    clicks.deliver(5);
    auto got = std::async(std::launch::async, [&] { return clicks.wait(); });
    ASSERT_TRUE(deliverUntil(clicks, 7, got));
    EXPECT_EQ(got.get(), 7);
}

TEST(ClickChannel, RepeatedClicksOnOneEntryEachWakeTheWaiter) {
    ClickChannel clicks;
    auto got = std::async(std::launch::async, [&] {
        const ItemId first = clicks.wait();
        return std::pair(first, clicks.wait());
    });
    ASSERT_TRUE(deliverUntil(clicks, 3, got));
    EXPECT_EQ(got.get(), std::pair(3, 3));
}

TEST(ClickChannel, CloseEndsEveryWait) {
    ClickChannel clicks;
    auto blocked = std::async(std::launch::async, [&] { return clicks.wait(); });
    // Most likely already blocked by now; -1 is the answer either way.
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    clicks.close();
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), -1);

    clicks.deliver(1);
    auto after = std::async(std::launch::async, [&] { return clicks.wait(); });
    ASSERT_EQ(after.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(after.get(), -1);
}

}  // namespace
