// The notification-area icon and its menu.
//
// run() owns the calling thread until quit(); every other operation may be
// called from any thread once the ready callback has started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm::tray {

using ItemId = int;

// Creates the icon and runs the message loop on the calling thread. `onReady`
// runs once, on a thread of the tray's own, once the icon exists; `onExit`
// runs once when the loop has ended. Returns when the loop has ended.
void run(std::function<void()> onReady, std::function<void()> onExit);

// Sets the icon from the bytes of an ICO file.
void setIcon(const std::vector<uint8_t>& ico);
void setTooltip(const std::string& text);

// Adds a menu entry and gives its id, which waitClick() reports for each click.
ItemId addMenuItem(const std::string& title, const std::string& tooltip);
// The same for an entry with a check mark, shown or not. A click does not
// change the mark: whoever handles the click sets it (setChecked).
ItemId addCheckItem(const std::string& title, const std::string& tooltip, bool checked);
void setChecked(ItemId item, bool checked);
void addSeparator();

// What waitClick() gives for a click on the notification last shown.
constexpr ItemId kNotificationClicked = -2;

// Shows a notification from the icon: a balloon on Windows, a desktop
// notification on a Linux desktop, nothing without one. It replaces the one
// shown before.
void notify(const std::string& title, const std::string& text);

// Whether notify() shows anything: false for the headless tray, so that the
// reminders need not count what nobody would see. Settled once run() has
// called the ready callback.
bool canNotify();

// Blocks until a menu entry or the notification is clicked and gives the
// entry's id or kNotificationClicked; a click that arrives while nobody
// waits is dropped. Gives -1 once the tray has quit.
ItemId waitClick();

// Removes the icon and ends the loop; asking more than once acts once.
void quit();

}  // namespace qm::tray
