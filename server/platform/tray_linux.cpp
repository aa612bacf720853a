// The tray on Linux where the indicator library is not built: always the
// headless one.
#include "tray.h"
#include "tray_headless.h"

namespace qm::tray {

// Blocks until quit(), SIGINT or SIGTERM ends the headless loop. onReady runs on a second thread,
// which is joined before onExit runs on this one.
void run(std::function<void()> onReady, std::function<void()> onExit) {
    headless::run(std::move(onReady), std::move(onExit));
}
void setIcon(const std::vector<uint8_t>& ico) { headless::setIcon(ico); }
void setTooltip(const std::string& text) { headless::setTooltip(text); }
// Ids count up from 0, in one sequence shared with addCheckItem().
ItemId addMenuItem(const std::string& title, const std::string& tooltip) {
    return headless::addMenuItem(title, tooltip);
}
ItemId addCheckItem(const std::string& title, const std::string& tooltip, bool checked) {
    return headless::addCheckItem(title, tooltip, checked);
}
void setChecked(ItemId item, bool checked) { headless::setChecked(item, checked); }
void addSeparator() { headless::addSeparator(); }
void notify(const std::string& title, const std::string& text) { headless::notify(title, text); }
bool canNotify() { return headless::canNotify(); }
// Gives only -1, once the loop ends, since no click is ever delivered here.
ItemId waitClick() { return headless::waitClick(); }
void quit() { headless::quit(); }

}  // namespace qm::tray
