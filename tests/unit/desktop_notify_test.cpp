// Desktop notifications through libnotify, against a notification service of
// the test's own on a private session bus (Debian's dbus-daemon): what the
// service is asked to show, that a second notification takes the first one's
// place, that a click on it comes back, and the error without a service.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_notify.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// execl() does not search PATH, so this is a full path. The test probes the same path first and
// skips when it cannot be executed.
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

// GDBus checks incoming calls against these signatures before onCall() runs, so the "in" arguments
// of Notify must stay in step with the format string in answer().
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// One Notify call as it arrived, plus the id it was answered with. `replaces` is 0 when the caller
// asked for a new notification.
struct Shown {
    std::string app, icon, summary, body;
    uint32_t replaces = 0, id = 0;
    std::vector<std::string> actions;
};

// A bus of the test's own, with no services to start: only the ones the test
// runs are there.
class PrivateBus {
public:
    // Returns as soon as the daemon is forked, before it listens. Callers need ready() before they
    // use the address.
    PrivateBus() {
        char tmpl[] = "/tmp/qm-bus-XXXXXX";
        // mkdtemp() writes the final name over the X's, so the template has to be a writable
        // array.
        dir_ = mkdtemp(tmpl);
        address_ = "unix:path=" + (dir_ / "bus").string();
        const fs::path config = dir_ / "bus.conf";
        // The temporary stream is closed at the end of this statement, so the whole configuration
        // is on disk before the daemon is started.
        std::ofstream(config) << "<busconfig><type>session</type><listen>" << address_
                              << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        pid_ = fork();
        if (pid_ == 0) {
            // Its complaints (it cannot raise its file limit) are not ours.
            if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
            const std::string arg = "--config-file=" + config.string();
            // With --nofork the daemon stays the process that pid_ names, which is the one the
            // destructor signals and reaps.
            execl(kDaemon, kDaemon, arg.c_str(), "--nofork", "--nopidfile", static_cast<char*>(nullptr));
            // Reached only when execl() fails. _exit() keeps the child from running the test
            // process's exit handlers or flushing its copied buffers.
            _exit(127);
        }
    }
    ~PrivateBus() {
        // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting reaps the child and makes sure it is gone before its directory is removed.
            waitpid(pid_, nullptr, 0);
        }
        // The overload with an error code does not throw on a failed removal, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Bounded wait for the daemon's socket.
    bool ready() const {
        // 500 rounds of 10 ms give the daemon about 5 seconds. After a failed fork the loop is not
        // entered and the answer is false at once.
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            if (fs::exists(dir_ / "bus")) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    const std::string& address() const { return address_; }

private:
    fs::path dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// The notification service, on a connection and a thread of its own.
class FakeService {
public:
    // Returns once run() has reported, whether or not it got the name, or after 10 seconds. ok()
    // tells which, so check it before using the service.
    explicit FakeService(const std::string& address) : address_(address) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 10s, [this] { return started_; });
    }
    ~FakeService() {
        // run() returns only after its loop has quit, so the join has to come second.
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ok() {
        std::lock_guard lock(mu_);
        return owned_;
    }
    // Bounded wait until `n` notifications have been shown.
    std::vector<Shown> waitShown(size_t n) {
        // On a timeout this returns what has arrived so far, so callers check the size. The copy
        // is made under the lock because the service thread appends to the list.
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 10s, [&] { return shown_.size() >= n; });
        return shown_;
    }
    // Emitted without a destination, so the bus passes it to whoever subscribed to the signal.
    // Needs the connection that run() opened.
    void click(uint32_t id) {
        g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
        // Emitting only queues the message. The flush blocks until it has been written out.
        g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    }

private:
    // `self` is the pointer given at registration in run(), which leads the C callback back to the
    // object.
    static void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                       GDBusMethodInvocation* call, gpointer self) {
        static_cast<FakeService*>(self)->answer(method, params, call);
    }

    void answer(const std::string& method, GVariant* params, GDBusMethodInvocation* call) {
        if (method == "Notify") {
            Shown s;
            const char *app, *icon, *summary, *body;
            GVariantIter* actions;
            // The & strings point into `params` and are not freed here. The array comes as an
            // iterator that must be freed, and the null pointers skip the hints and the timeout.
            g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &s.replaces, &icon, &summary, &body, &actions, nullptr,
                          nullptr);
            s.app = app, s.icon = icon, s.summary = summary, s.body = body;
            const char* a;
            while (g_variant_iter_next(actions, "&s", &a)) s.actions.emplace_back(a);
            g_variant_iter_free(actions);
            // From here on the id counter and the list are touched, and the test's thread reads
            // the list in waitShown().
            std::lock_guard lock(mu_);
            // A replacement keeps its id and a new notification gets the next one. A first call
            // with `replaces` 0 gets 1, and a second with `replaces` 1 gets 1 again while lastId_
            // stays 1.
            s.id = s.replaces ? s.replaces : ++lastId_;
            shown_.push_back(s);
            cv_.notify_all();
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", s.id));
        } else if (method == "GetCapabilities") {
            const char* caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
        } else if (method == "GetServerInformation") {
            g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "quillmark", "1", "1.2"));
        } else {
            // CloseNotification has no result, so the reply is empty. It still has to be sent, or
            // the caller would wait for it.
            g_dbus_method_invocation_return_value(call, nullptr);
        }
    }

    void run() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers an object's calls to the context that was thread default at its
        // registration. Without this push they would go to the default context, which DefaultLoop
        // runs.
        g_main_context_push_thread_default(context);
        conn_ =
            g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        bool owned = false;
        if (conn_ && node) {
            static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
            // The object is registered before the name is claimed, so no caller can find the name
            // with nothing behind it.
            g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            // No reply, or one other than primary owner, leaves `owned` false, and the constructor
            // is still woken.
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                owned = result == 1;  // primary owner
                g_variant_unref(reply);
            }
        }
        // Made even without a connection, so that the destructor has a loop to quit.
        loop_ = g_main_loop_new(context, FALSE);
        {
            // conn_ and loop_ are set before this lock is taken, so a thread that sees started_
            // under the same mutex sees them too.
            std::lock_guard lock(mu_);
            owned_ = owned;
            started_ = true;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
        if (node) g_dbus_node_info_unref(node);
        if (conn_) g_object_unref(conn_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string address_;
    std::thread thread_;
    GDBusConnection* conn_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false, owned_ = false;
    uint32_t lastId_ = 0;
    std::vector<Shown> shown_;
};

// GLib's default main context run on a thread, as the indicator tray's GTK
// loop runs it: the notification's click comes back there.
class DefaultLoop {
public:
    // loop_ is declared before thread_ and so is initialised first, which the thread's lambda
    // relies on. A null context means the default one.
    DefaultLoop() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
    ~DefaultLoop() {
        // Quit from inside the loop, so that a quit before it runs is not lost.
        g_idle_add(
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }

private:
    GMainLoop* loop_;
    std::thread thread_;
};

// One test, in phases: libnotify keeps its bus connection for the process.
TEST(DesktopNotify, ShowsTheTextReplacesTheLastOneAndReportsItsClick) {
    if (access(kDaemon, X_OK) != 0) GTEST_SKIP() << kDaemon << " is missing (scripts/install-deps.sh test)";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // Set before the first notify(), since the connection made then is kept, and before
    // DefaultLoop starts a thread that might read the environment.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    DefaultLoop loop;

    // No notification service on the bus.
    qm::Status none = qm::desktop::notify("Quillmark", "今天到期 1 项", "", [] {});
    EXPECT_FALSE(none.ok());
    EXPECT_FALSE(none.message().empty());

    // Started only now, because the phase above needs a bus on which nobody owns the name.
    FakeService service(bus.address());
    ASSERT_TRUE(service.ok());
    std::promise<void> clicked;
    int clicks = 0;
    ASSERT_TRUE(qm::desktop::notify("Quillmark", "今天到期 2 项，已超期 1 项", "/tmp/quillmark-icon.png", [&] {
                    // A second set_value() on a promise throws, so only the first click sets it.
                    if (++clicks == 1) clicked.set_value();
                }).ok());
    std::vector<Shown> shown = service.waitShown(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app, "Quillmark");
    EXPECT_EQ(shown[0].summary, "Quillmark");
    EXPECT_EQ(shown[0].body, "今天到期 2 项，已超期 1 项");
    EXPECT_EQ(shown[0].icon, "/tmp/quillmark-icon.png");
    ASSERT_EQ(shown[0].actions.size(), 2u) << "one action: its key and its label";
    EXPECT_EQ(shown[0].actions[0], "default");

    // The next reminder takes the place of the first, and its click is the
    // one that counts.
    auto future = clicked.get_future();
    ASSERT_TRUE(qm::desktop::notify("Quillmark", "已超期 3 项", "", [&] {
                    if (++clicks == 1) clicked.set_value();
                }).ok());
    // The service appends replacements too, so the list holds both calls although they share one
    // id.
    shown = service.waitShown(2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].body, "已超期 3 项");
    EXPECT_EQ(shown[1].replaces, shown[0].id);

    service.click(shown[1].id);
    // The signal reaches the callback through DefaultLoop's thread. The time limit turns a lost
    // click into a failure instead of a hang.
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << "the click did not come back";
}

}  // namespace
