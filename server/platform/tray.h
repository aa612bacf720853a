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
void addSeparator();

// Blocks until a menu entry is clicked and gives its id; a click that arrives
// while nobody waits is dropped. Gives -1 once the tray has quit.
ItemId waitClick();

// Removes the icon and ends the loop; asking more than once acts once.
void quit();

}  // namespace qm::tray
