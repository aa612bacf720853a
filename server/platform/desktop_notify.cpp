#include "desktop_notify.h"

#include <libnotify/notify.h>

#include <mutex>

#include "dl_symbols.h"

namespace qm::desktop {
namespace {

// libnotify is opened the first time a notification is asked for (only a
// desktop's tray asks), not linked (dl_symbols.h).
// clang-format off
#define QM_NOTIFY_SYMBOLS(X) \
    X(notify_is_initted) X(notify_init) \
    X(notify_notification_new) X(notify_notification_update) X(notify_notification_show) \
    X(notify_notification_clear_actions) X(notify_notification_add_action) \
    X(g_error_free)
// clang-format on
QM_NOTIFY_SYMBOLS(QM_DL_DECLARE)

bool loadLibnotify() {
    static const bool loaded = [] {
        void* lib = dl::open({"libnotify.so.4"});
        if (!lib) return false;
        bool ok = true;
        QM_NOTIFY_SYMBOLS(QM_DL_BIND)
        if (!ok) dlclose(lib);  // an older library: as if there were none
        return ok;
    }();
    return loaded;
}

// libnotify is not thread-safe: every call into it holds `mu`. The one
// notification is kept, so that the next one takes its place on the screen.
struct State {
    std::mutex mu;
    NotifyNotification* shown = nullptr;
    std::function<void()> onClick;
};

State& state() {
    static State s;
    return s;
}

// The "default" action is what the service runs for a click on the
// notification itself.
void onDefaultAction(NotifyNotification*, char*, gpointer) {
    std::function<void()> onClick;
    {
        std::lock_guard lock(state().mu);
        onClick = state().onClick;
    }
    if (onClick) onClick();
}

}  // namespace

Status notify(const std::string& title, const std::string& text, const std::string& iconPath,
              std::function<void()> onClick) {
    State& s = state();
    std::lock_guard lock(s.mu);
    if (!loadLibnotify()) return Error{"libnotify is not installed"};
    if (!notify_is_initted() && !notify_init("Quillmark")) return Error{"libnotify could not start"};
    const char* icon = iconPath.empty() ? nullptr : iconPath.c_str();
    if (!s.shown) {
        s.shown = notify_notification_new(title.c_str(), text.c_str(), icon);
    } else {
        notify_notification_update(s.shown, title.c_str(), text.c_str(), icon);
        notify_notification_clear_actions(s.shown);
    }
    s.onClick = std::move(onClick);
    notify_notification_add_action(s.shown, "default", "打开", onDefaultAction, nullptr, nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(s.shown, &error)) {
        std::string message = error ? error->message : "the notification service refused the notification";
        if (error) g_error_free(error);
        return Error{message};
    }
    return {};
}

}  // namespace qm::desktop
