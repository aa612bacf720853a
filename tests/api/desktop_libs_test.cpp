// The desktop's libraries (GTK, the application indicator, libnotify) are
// opened only when there is a desktop to show the tray on: a server without
// one maps none of them, and with one (a private X server and session bus)
// the indicator tray really loads them and the server still answers and
// ends on SIGTERM with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool mapsLibrary(pid_t pid, const std::string& name) {
    return qmtest::readFile("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

constexpr const char* kDesktopLibraries[] = {"libgtk-3.so", "libayatana-appindicator3.so", "libnotify.so"};

// A child process started with execv, ended with SIGTERM.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        pid_ = fork();
        if (pid_ == 0) {
            if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
            std::vector<char*> argv;
            argv.reserve(args.size() + 1);
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t pid_ = -1;
};

// Bounded wait for a file to appear.
bool appears(const fs::path& path) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(DesktopLibraries, NotLoadedWithoutADesktop) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    qmtest::FreshServer s;
    ASSERT_GT(s.port(), 0);
    EXPECT_EQ(qmtest::request(s.port(), "GET", "/api/lists").status, 200);
    for (const char* lib : kDesktopLibraries) EXPECT_FALSE(mapsLibrary(s.server->pid(), lib)) << lib;
    EXPECT_EQ(s.server->stop(), 0);
}

#if QM_HAVE_INDICATOR
TEST(DesktopLibraries, TheIndicatorTrayLoadsThemOnADesktop) {
    const char* xvfb = "/usr/bin/Xvfb";
    const char* bus = "/usr/bin/dbus-daemon";
    if (access(xvfb, X_OK) != 0 || access(bus, X_OK) != 0) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
    qmtest::TempDir dir;
    // A display number of the test's own, from its process id.
    const std::string display = ":" + std::to_string(100 + getpid() % 400);
    Child x({xvfb, display, "-nolisten", "tcp"});
    ASSERT_TRUE(appears("/tmp/.X11-unix/X" + display.substr(1))) << "Xvfb did not start";
    const std::string address = "unix:path=" + dir.file("bus");
    dir.write("bus.conf", "<busconfig><type>session</type><listen>" + address +
                              "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                              "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    Child daemon({bus, "--config-file=" + dir.file("bus.conf"), "--nofork", "--nopidfile"});
    ASSERT_TRUE(appears(dir.file("bus")));
    setenv("DISPLAY", display.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    qmtest::FreshServer s;
    unsetenv("DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_GT(s.port(), 0);
    EXPECT_EQ(qmtest::request(s.port(), "GET", "/api/lists").status, 200);
    // The tray starts once the server serves: a bounded wait for it.
    bool loaded = false;
    for (int i = 0; i < 1000 && !loaded; ++i) {
        loaded = mapsLibrary(s.server->pid(), "libayatana-appindicator3.so");
        if (!loaded) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(mapsLibrary(s.server->pid(), "libgtk-3.so"));
    EXPECT_EQ(s.server->stop(), 0);
}
#endif

}  // namespace
