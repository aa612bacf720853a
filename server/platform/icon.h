// The tray icon, drawn at run time: a 32x32 blue rounded square with a white
// check mark, as the 4286 bytes of a Windows ICO file.
#pragma once

#include <cstdint>
#include <vector>

namespace qm {

std::vector<uint8_t> generateIcon();

}  // namespace qm
