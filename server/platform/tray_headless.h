// The tray without an icon, for Linux: no menu to click, only a loop that
// SIGINT and SIGTERM end in place of the menu's quit entry, so the host still
// closes its database and ends with status 0. The operations are those of
// tray.h, with the same contract.
//
// It is the whole tray where the indicator library is not built
// (tray_linux.cpp), and the indicator tray's fallback without a desktop and
// its signal watch (tray_appindicator.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tray.h"

namespace qm::tray::headless {

void run(std::function<void()> onReady, std::function<void()> onExit);
void setIcon(const std::vector<uint8_t>& ico);
void setTooltip(const std::string& text);
ItemId addMenuItem(const std::string& title, const std::string& tooltip);
ItemId addCheckItem(const std::string& title, const std::string& tooltip, bool checked);
void setChecked(ItemId item, bool checked);
void addSeparator();
void notify(const std::string& title, const std::string& text);
bool canNotify();
ItemId waitClick();
void quit();

}  // namespace qm::tray::headless
