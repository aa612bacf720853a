// The tray on Linux, where the program runs without a notification area: no
// icon and no menu to click, only the loop. SIGINT and SIGTERM take the part
// of the menu's quit entry, so the host still closes its database and ends
// with status 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tray.h"

namespace qm::tray {

namespace {

struct State {
    std::mutex mu;
    std::condition_variable closed;
    bool quitting = false;
    ItemId lastId = -1;
};

State& state() {
    static State s;
    return s;
}

// run() sleeps on the read end; quit() and the signal handler wake it with one
// byte, which is all a signal handler may safely do.
std::atomic<int> wakeWrite{-1};
std::atomic<bool> quitAsked{false};

void wake() {
    int fd = wakeWrite;
    if (fd >= 0) (void)!write(fd, "q", 1);
}

extern "C" void onQuitSignal(int) {
    int saved = errno;
    wake();
    errno = saved;
}

void closeLoop() {
    State& s = state();
    {
        std::lock_guard lock(s.mu);
        s.quitting = true;
    }
    s.closed.notify_all();
}

}  // namespace

void run(std::function<void()> onReady, std::function<void()> onExit) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (onExit) onExit();
        return;
    }
    wakeWrite = fds[1];
    struct sigaction action {}, oldInt{}, oldTerm{};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    if (quitAsked) wake();

    std::thread ready([&onReady] {
        if (onReady) onReady();
    });
    char byte;
    while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    closeLoop();
    ready.join();

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    wakeWrite = -1;
    close(fds[0]);
    close(fds[1]);
    if (onExit) onExit();
}

void setIcon(const std::vector<uint8_t>&) {}
void setTooltip(const std::string&) {}

ItemId addMenuItem(const std::string&, const std::string&) {
    State& s = state();
    std::lock_guard lock(s.mu);
    return ++s.lastId;
}

void addSeparator() {}

ItemId waitClick() {
    State& s = state();
    std::unique_lock lock(s.mu);
    s.closed.wait(lock, [&] { return s.quitting; });
    return -1;
}

void quit() {
    if (quitAsked.exchange(true)) return;
    wake();
    closeLoop();
}

}  // namespace qm::tray
