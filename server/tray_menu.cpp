#include "tray_menu.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "autostart.h"
#include "icon.h"
#include "platform.h"
#include "reminders.h"
#include "tray.h"
#include "views.h"

namespace qm {
namespace {

struct Entries {
    tray::ItemId openPage, reminders, autostart, quit;
};

bool remindersOn(Store& store) {
    Result<std::string> value = store.metaGet(kRemindersKey);
    return value && *value != "off";
}

// Whether login starts this executable; unknown counts as no.
bool startsAtLogin(const std::string& exe) {
    Result<bool> on = autostart::enabled(exe);
    return on && *on;
}

// The menu task: one click at a time until "退出" or the end of the tray.
void runMenu(const Entries& e, const std::string& pageURL, Store& store) {
    const std::string exe = platform::executablePath();
    for (;;) {
        const tray::ItemId clicked = tray::waitClick();
        if (clicked == e.openPage) {
            (void)platform::openBrowser(pageURL);  // the entry can simply be clicked again
        } else if (clicked == tray::kNotificationClicked) {
            (void)platform::openBrowser(pageURL + "/#view=today");
        } else if (clicked == e.reminders) {
            const bool on = !remindersOn(store);
            if (Status s = store.metaSet(kRemindersKey, on ? "on" : "off"); !s)
                platform::alertErr("到期提醒设置失败: " + s.message());
            tray::setChecked(e.reminders, remindersOn(store));
        } else if (clicked == e.autostart) {
            // Unchecked also when the entry starts a copy elsewhere: checking
            // then points it here.
            Status s = exe.empty() ? Status(Error{"the program's own path is unknown"})
                                   : autostart::setEnabled(exe, !startsAtLogin(exe));
            if (!s) platform::alertErr("开机启动设置失败: " + s.message());
            tray::setChecked(e.autostart, startsAtLogin(exe));
        } else {
            if (clicked == e.quit) tray::quit();
            return;
        }
    }
}

}  // namespace

Result<reminders::DueCounts> dueCounts(Store& store, int64_t now) {
    // Due today and not completed: in the today view (due today, or
    // completed today) and in the upcoming one (not completed, due today or
    // tomorrow) at once. Both lists of ids come in ascending order.
    Result<std::vector<int64_t>> today = viewItemIds(store, View::today, now);
    if (!today) return today.error();
    Result<std::vector<int64_t>> soon = viewItemIds(store, View::upcoming, now);
    if (!soon) return soon.error();
    Result<ViewCounts> counts = countViews(store, now);
    if (!counts) return counts.error();
    std::vector<int64_t> both;
    std::set_intersection(today->begin(), today->end(), soon->begin(), soon->end(), std::back_inserter(both));
    return reminders::DueCounts{static_cast<int64_t>(both.size()), counts->overdue};
}

void runTray(const std::string& pageURL, Store& store) {
    reminders::Runner reminders({
        .now = reminders::localNow,
        // Without a desktop to show them, counting the items due would only
        // build the views' index (tens of milliseconds and megabytes at
        // 100,000 items) beside the first requests.
        .enabled = [&store] { return tray::canNotify() && remindersOn(store); },
        .counts = [&store] { return dueCounts(store, nowMillis()); },
        .send = [](const std::string& text) { tray::notify("Quillmark", text); },
    });
    std::thread menuTask;
    auto onTrayReady = [&] {
        tray::setIcon(generateIcon());
        tray::setTooltip("Quillmark - " + pageURL);
        Entries e;
        e.openPage = tray::addMenuItem("打开页面", "在浏览器中打开待办事项管理页面");
        tray::addSeparator();
        e.reminders = tray::addCheckItem("到期提醒", "每天 9:00 提醒今天到期和已超期的事项", remindersOn(store));
        e.autostart =
            tray::addCheckItem("开机启动", "登录时自动启动 Quillmark", startsAtLogin(platform::executablePath()));
        tray::addSeparator();
        e.quit = tray::addMenuItem("退出", "停止本地服务并退出程序");
        menuTask = std::thread([e, &pageURL, &store] { runMenu(e, pageURL, store); });
        // The page is open by now: the reminder at start comes after it.
        reminders.start();
    };
    // run() returns only after onTrayReady has returned.
    tray::run(onTrayReady, [] {});
    reminders.stop();
    if (menuTask.joinable()) menuTask.join();
}

}  // namespace qm
