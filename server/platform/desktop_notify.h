// Desktop notifications on Linux through libnotify: the freedesktop
// notification service on the session bus, which every Linux desktop runs.
#pragma once

#include <functional>
#include <string>

#include "result.h"

namespace qm::desktop {

// Shows a notification with the title, the text and the icon file (none when
// empty), replacing the one this process showed before. `onClick` runs when
// the user clicks the notification, on the thread that runs GLib's default
// main context (the indicator tray's GTK loop); nothing runs it where no
// such loop runs. Errors: no notification service, or its refusal.
Status notify(const std::string& title, const std::string& text, const std::string& iconPath,
              std::function<void()> onClick);

}  // namespace qm::desktop
