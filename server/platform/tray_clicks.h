// Clicks on tray menu entries, from the thread that sees them (the tray's
// message loop) to the ones waiting in tray::waitClick(). A click that comes
// while nobody waits is dropped, as tray.h promises; once closed, every wait
// gives -1 at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tray.h"

namespace qm::tray {

class ClickChannel {
public:
    void deliver(ItemId id) {
        std::lock_guard lock(mu_);
        last_ = id;
        ++clicks_;
        cv_.notify_all();
    }

    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }

    // Blocks until the next click or close(); -1 after close().
    ItemId wait() {
        std::unique_lock lock(mu_);
        if (closed_) return -1;
        // Only clicks after this point count: earlier ones had nobody waiting.
        const uint64_t seen = clicks_;
        cv_.wait(lock, [&] { return clicks_ != seen || closed_; });
        return clicks_ != seen ? last_ : -1;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t clicks_ = 0;  // counts delivered clicks, so a waiter sees a new one even for the same id
    ItemId last_ = -1;
    bool closed_ = false;
};

}  // namespace qm::tray
