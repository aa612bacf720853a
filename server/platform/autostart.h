// Starting Quillmark when the user logs in.
//
// Windows: the value "Quillmark" of the current user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), the quoted path of
// the exe; a value that Task Manager marked as disabled counts as off.
// Linux: the XDG autostart file quillmark.desktop in the folder `autostart`
// of $XDG_CONFIG_HOME (~/.config when unset), starting the executable.
#pragma once

#include <string>

#include "result.h"

namespace qm::autostart {

// Whether logging in starts the executable at `exePath`. An entry that
// starts another path (the exe has moved since) counts as off. Errors: the
// entry cannot be read (other than its being absent).
Result<bool> enabled(const std::string& exePath);

// On: writes the entry for `exePath`, replacing whatever entry was there.
// Off: removes the entry; none there is no error. Errors: the system's.
Status setEnabled(const std::string& exePath, bool on);

}  // namespace qm::autostart
