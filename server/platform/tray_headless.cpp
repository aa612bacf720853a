// The headless tray (tray_headless.h).
//
// The signal handlers are installed when the program starts, not when the
// loop does: a signal sent as soon as the page URL is printed would otherwise
// find the default action and kill the process. A signal that comes before
// the loop is kept, and the loop then ends at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "tray_clicks.h"
#include "tray_headless.h"

namespace qm::tray::headless {

namespace {

// run() sleeps on the read end; quit() and the signal handler wake it with one
// byte, which is all a signal handler may safely do.
int wakeFds[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
    int saved = errno;
    (void)!write(wakeFds[1], "q", 1);
    errno = saved;
}

struct SignalsQuit {
    SignalsQuit() {
        if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
} const signalsQuit;

// Nobody can click here: the channel only ends every wait when the loop ends.
ClickChannel clicks;
std::atomic<ItemId> lastId{-1};
std::atomic<bool> quitting{false};

void waitForWake() {
    pollfd p{wakeFds[0], POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

// By value, as every tray's run is declared; this one only reads onExit.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void run(std::function<void()> onReady, std::function<void()> onExit) {
    std::thread ready([&onReady] {
        if (onReady) onReady();
    });
    if (wakeFds[0] >= 0) {
        waitForWake();
    } else {
        clicks.wait();  // without the pipe only quit() can end the loop
    }
    quitting = true;
    clicks.close();
    ready.join();
    if (onExit) onExit();
}

void setIcon(const std::vector<uint8_t>&) {}
void setTooltip(const std::string&) {}

ItemId addMenuItem(const std::string&, const std::string&) { return ++lastId; }
ItemId addCheckItem(const std::string&, const std::string&, bool) { return ++lastId; }
void setChecked(ItemId, bool) {}

void addSeparator() {}

// No desktop to show it on, and stdout carries only the page URL.
void notify(const std::string&, const std::string&) {}
bool canNotify() { return false; }

ItemId waitClick() { return clicks.wait(); }

void quit() {
    if (quitting.exchange(true)) return;
    clicks.close();
    if (wakeFds[1] >= 0) (void)!write(wakeFds[1], "q", 1);
}

}  // namespace qm::tray::headless
