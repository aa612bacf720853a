// The program's icon, drawn in code rather than kept as an image: a blue
// rounded square with a white check mark. The tray draws it at run time at
// 32 x 32; the Windows build writes the same drawing at several sizes into
// the exe's application icon (make_icon.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qm {

// The drawing at size x size pixels (1 to 256), top row first, four bytes a
// pixel: blue, green, red, alpha, the colour not premultiplied.
std::vector<uint8_t> drawIcon(int size);

// An ICO file with one 32-bit image of the drawing for each size, in the
// order given.
std::vector<uint8_t> iconFile(std::span<const int> sizes);

// The tray's icon: iconFile of the single size 32, 4286 bytes.
std::vector<uint8_t> generateIcon();

}  // namespace qm
