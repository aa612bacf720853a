// The tray's menu and what it does, and the reminders shown from the icon.
//
//   打开页面    opens the page again
//   ─────
//   到期提醒    reminders of what is due (checked: on); kept in the store's
//               meta table under kRemindersKey
//   开机启动    start at login (autostart.h); checked while the login entry
//               starts this very executable
//   ─────
//   退出        ends the tray, and with it the program
//
// A click on a reminder opens the page on the today view.
#pragma once

#include <cstdint>
#include <string>

#include "reminders.h"
#include "store.h"

namespace qm {

// The meta key of the reminders' switch: "off" turns them off; absent or any
// other value leaves them on.
inline constexpr const char* kRemindersKey = "reminders";

// What a reminder at `nowMillis` names: the items not completed that are due
// that local day, and those due before it, by the system views' rules
// (views.h). Errors are the store's, unchanged.
Result<reminders::DueCounts> dueCounts(Store& store, int64_t nowMillis);

// Shows the icon and its menu, starts the reminders (the first at once) and
// blocks until the user quits. The store must stay open until it returns.
void runTray(const std::string& pageURL, Store& store);

}  // namespace qm
