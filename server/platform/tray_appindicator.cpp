// The tray on a Linux desktop: an application indicator (a StatusNotifier
// item, or an XEmbed tray icon where that is all the desktop has) driven by
// GTK's main loop on the thread that calls run().
//
// Notifications go to the desktop's notification service through libnotify
// where it is built (QM_HAVE_LIBNOTIFY); its click comes back on GTK's loop.
//
// Without a display and a session bus, or with QUILLMARK_NO_TRAY=1, the
// headless tray (tray_headless.h) runs instead, and GTK is never loaded: the
// indicator library and GTK are opened with dlopen only once there is a
// desktop (dl_symbols.h), and their absence is taken as no desktop.
// Otherwise the headless loop still runs, on a thread of its own, for the
// SIGINT and SIGTERM that stand in for "退出".

// GTK's casts would call each class's get_type function; the objects here
// are made by this file, of the types it names.
#define G_DISABLE_CAST_CHECKS 1
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "dl_symbols.h"
#include "tray.h"
#include "tray_clicks.h"
#include "tray_headless.h"
#if QM_HAVE_LIBNOTIFY
#include "desktop_notify.h"
#endif

namespace qm::tray {

namespace {

// Every function of GLib, GDK-Pixbuf, GTK and the indicator called here.
// clang-format off
#define QM_INDICATOR_SYMBOLS(X) \
    X(g_idle_add_full) X(g_dir_make_tmp) X(g_free) X(g_rmdir) X(g_object_unref) \
    X(g_signal_connect_data) X(g_signal_handlers_block_matched) X(g_signal_handlers_unblock_matched) \
    X(gdk_pixbuf_loader_new_with_type) X(gdk_pixbuf_loader_write) X(gdk_pixbuf_loader_close) \
    X(gdk_pixbuf_loader_get_pixbuf) X(gdk_pixbuf_save) \
    X(gtk_init_check) X(gtk_main) X(gtk_main_quit) X(gtk_menu_new) X(gtk_menu_shell_append) \
    X(gtk_menu_item_new_with_label) X(gtk_check_menu_item_new_with_label) X(gtk_separator_menu_item_new) \
    X(gtk_check_menu_item_set_active) X(gtk_check_menu_item_get_active) \
    X(gtk_widget_set_tooltip_text) X(gtk_widget_show) \
    X(app_indicator_new) X(app_indicator_set_menu) X(app_indicator_set_status) \
    X(app_indicator_set_icon_full) X(app_indicator_set_title)
// clang-format on
QM_INDICATOR_SYMBOLS(QM_DL_DECLARE)

// The indicator library brings GTK, GDK-Pixbuf and GLib along, where the
// symbols are looked up too.
bool loadIndicator() {
    void* lib = dl::open({"libayatana-appindicator3.so.1"});
    if (!lib) return false;
    bool ok = true;
    QM_INDICATOR_SYMBOLS(QM_DL_BIND)
    if (!ok) dlclose(lib);  // an older library: as if there were none
    return ok;
}

enum class Mode { unset, indicator, headless };
std::atomic<Mode> mode{Mode::unset};

// GTK objects are touched only on the loop's thread (onLoop); the rest is
// safe from any thread.
struct Indicator {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::string iconDir;
    std::vector<std::string> iconFiles;
    std::map<ItemId, GtkWidget*> checkItems;
    std::string iconFile;  // the latest icon written, for notifications
    std::atomic<ItemId> nextId{0};
    std::atomic<bool> quitAsked{false};
    ClickChannel clicks;
};

Indicator& state() {
    static Indicator s;
    return s;
}

bool envSet(const char* env) {
    const char* v = std::getenv(env);
    return v && *v;
}

// The session bus where GLib looks for it: without one the indicator
// libraries try to start a bus of their own and complain on stderr.
bool sessionBus() {
    if (envSet("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

bool desktopAvailable() {
    if (envSet("QUILLMARK_NO_TRAY")) return false;
    if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) return false;
    if (!sessionBus()) return false;
    // GTK would otherwise look for the accessibility bus and warn on stderr
    // when there is none; a tray menu has nothing for it.
    setenv("NO_AT_BRIDGE", "1", 0);
    return loadIndicator() && gtk_init_check(nullptr, nullptr);
}

// Runs `fn` on the loop's thread: GTK is not thread-safe. Queued even when
// the loop has not started yet, so it never runs on the caller's thread.
void onLoop(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Indicators take an icon by name or file, not by pixels: the ICO bytes are
// decoded and written as a PNG into a private folder removed at exit. Each
// image gets a new name, since hosts cache icons by name.
void showIcon(const std::vector<uint8_t>& ico) {
    Indicator& s = state();
    if (s.iconDir.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
    if (!loader) return;
    GdkPixbuf* image = nullptr;
    if (gdk_pixbuf_loader_write(loader, ico.data(), ico.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
        image = gdk_pixbuf_loader_get_pixbuf(loader);
    const std::string path = s.iconDir + "/icon-" + std::to_string(s.iconFiles.size()) + ".png";
    if (image && gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr)) {
        s.iconFiles.push_back(path);
        s.iconFile = path;
        app_indicator_set_icon_full(s.indicator, path.c_str(), "Quillmark");
    }
    g_object_unref(loader);
}

void onActivate(GtkMenuItem*, gpointer id) { state().clicks.deliver(static_cast<ItemId>(GPOINTER_TO_INT(id))); }

void onCheckActivate(GtkMenuItem* item, gpointer id);

// Sets a check item's mark without its setting counting as a click.
void setMark(GtkWidget* item, ItemId id, bool active) {
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(onCheckActivate), GINT_TO_POINTER(id));
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(onCheckActivate), GINT_TO_POINTER(id));
}

// GTK turns a check item's mark over before telling of the click; tray.h
// leaves the mark to whoever handles the click, so it is turned back.
void onCheckActivate(GtkMenuItem* item, gpointer id) {
    setMark(GTK_WIDGET(item), static_cast<ItemId>(GPOINTER_TO_INT(id)),
            !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
    onActivate(item, id);
}

void appendToMenu(GtkWidget* item) {
    gtk_menu_shell_append(GTK_MENU_SHELL(state().menu), item);
    gtk_widget_show(item);
}

void removeIconFiles() {
    Indicator& s = state();
    for (const std::string& f : s.iconFiles) std::remove(f.c_str());
    if (!s.iconDir.empty()) g_rmdir(s.iconDir.c_str());
    s.iconFiles.clear();
}

void runIndicator(const std::function<void()>& onReady) {
    Indicator& s = state();
    if (gchar* dir = g_dir_make_tmp("quillmark-XXXXXX", nullptr)) {
        s.iconDir = dir;
        g_free(dir);
    }
    s.menu = gtk_menu_new();
    s.indicator = app_indicator_new("quillmark", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(s.indicator, GTK_MENU(s.menu));
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);

    std::thread signals([] {
        headless::run(nullptr, nullptr);  // returns on SIGINT, SIGTERM or headless::quit()
        quit();
    });
    std::thread ready([&onReady] {
        if (onReady) onReady();
    });
    gtk_main();
    ready.join();
    signals.join();

    g_object_unref(s.indicator);
    s.indicator = nullptr;
    removeIconFiles();
}

}  // namespace

void run(std::function<void()> onReady, std::function<void()> onExit) {
    if (!desktopAvailable()) {
        mode = Mode::headless;
        return headless::run(std::move(onReady), std::move(onExit));
    }
    mode = Mode::indicator;
    runIndicator(onReady);
    state().clicks.close();
    if (onExit) onExit();
}

void setIcon(const std::vector<uint8_t>& ico) {
    if (mode != Mode::indicator) return headless::setIcon(ico);
    onLoop([ico] { showIcon(ico); });
}

void setTooltip(const std::string& text) {
    if (mode != Mode::indicator) return headless::setTooltip(text);
    // Hosts show the title where a tooltip would be; there is no other text.
    onLoop([text] { app_indicator_set_title(state().indicator, text.c_str()); });
}

ItemId addMenuItem(const std::string& title, const std::string& tooltip) {
    if (mode != Mode::indicator) return headless::addMenuItem(title, tooltip);
    const ItemId id = state().nextId++;
    onLoop([title, tooltip, id] {
        GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
        gtk_widget_set_tooltip_text(item, tooltip.c_str());
        g_signal_connect(item, "activate", G_CALLBACK(onActivate), GINT_TO_POINTER(id));
        appendToMenu(item);
    });
    return id;
}

ItemId addCheckItem(const std::string& title, const std::string& tooltip, bool checked) {
    if (mode != Mode::indicator) return headless::addCheckItem(title, tooltip, checked);
    const ItemId id = state().nextId++;
    onLoop([title, tooltip, checked, id] {
        GtkWidget* item = gtk_check_menu_item_new_with_label(title.c_str());
        gtk_widget_set_tooltip_text(item, tooltip.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
        g_signal_connect(item, "activate", G_CALLBACK(onCheckActivate), GINT_TO_POINTER(id));
        state().checkItems[id] = item;
        appendToMenu(item);
    });
    return id;
}

void setChecked(ItemId id, bool checked) {
    if (mode != Mode::indicator) return headless::setChecked(id, checked);
    onLoop([id, checked] {
        auto found = state().checkItems.find(id);
        if (found != state().checkItems.end()) setMark(found->second, id, checked);
    });
}

void notify(const std::string& title, const std::string& text) {
    if (mode != Mode::indicator) return headless::notify(title, text);
#if QM_HAVE_LIBNOTIFY
    // On the loop, after the icon asked for before it: its file goes along.
    onLoop([title, text] {
        // Not shown is not reported: the tray's errors never are.
        (void)desktop::notify(title, text, state().iconFile, [] { state().clicks.deliver(kNotificationClicked); });
    });
#endif
}

bool canNotify() {
#if QM_HAVE_LIBNOTIFY
    return mode == Mode::indicator;
#else
    return false;
#endif
}

void addSeparator() {
    if (mode != Mode::indicator) return headless::addSeparator();
    onLoop([] { appendToMenu(gtk_separator_menu_item_new()); });
}

ItemId waitClick() {
    if (mode != Mode::indicator) return headless::waitClick();
    return state().clicks.wait();
}

void quit() {
    if (mode != Mode::indicator) return headless::quit();
    Indicator& s = state();
    if (s.quitAsked.exchange(true)) return;
    s.clicks.close();
    headless::quit();  // ends the signal watch
    onLoop([] {
        app_indicator_set_status(state().indicator, APP_INDICATOR_STATUS_PASSIVE);
        gtk_main_quit();
    });
}

}  // namespace qm::tray
