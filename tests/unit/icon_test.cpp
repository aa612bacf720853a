// The tray icon's bytes: the ICO layout Windows reads and the pixels drawn.
// Expected pixels are worked out by hand from the drawing's distance formulas
// (the working is in the comments), not taken from the code under test.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "icon.h"

namespace {

constexpr size_t kPixels = 62;
constexpr size_t kMask = 4158;

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
}

// Image row y (0 at the top) is stored as row 31 - y.
std::array<int, 4> bgraAt(const std::vector<uint8_t>& ico, int x, int y) {
    const size_t at = kPixels + (static_cast<size_t>(31 - y) * 32 + x) * 4;
    return {ico.at(at), ico.at(at + 1), ico.at(at + 2), ico.at(at + 3)};
}

TEST(GenerateIcon, HeadersDescribeOne32x32ImageWithAlpha) {
    const auto ico = qm::generateIcon();
    ASSERT_EQ(ico.size(), 4286u);
    struct Field {
        size_t offset;
        int bytes;
        uint32_t value;
        const char* what;
    };
    const Field fields[] = {
        {0, 2, 0, "reserved"},
        {2, 2, 1, "type icon"},
        {4, 2, 1, "image count"},
        {6, 1, 32, "width"},
        {7, 1, 32, "height"},
        {8, 1, 0, "palette size"},
        {9, 1, 0, "reserved"},
        {10, 2, 1, "planes"},
        {12, 2, 32, "bits per pixel"},
        {14, 4, 4264, "image data size"},
        {18, 4, 22, "image data offset"},
        {22, 4, 40, "bitmap header size"},
        {26, 4, 32, "bitmap width"},
        {30, 4, 64, "bitmap height, colour and mask rows"},
        {34, 2, 1, "bitmap planes"},
        {36, 2, 32, "bitmap bits per pixel"},
        {38, 4, 0, "compression"},
        {42, 4, 4224, "pixels plus mask size"},
        {46, 4, 0, "horizontal resolution"},
        {50, 4, 0, "vertical resolution"},
        {54, 4, 0, "colours used"},
        {58, 4, 0, "colours important"},
    };
    for (const Field& f : fields)
        EXPECT_EQ(le(ico, f.offset, f.bytes), f.value) << f.what << " at offset " << f.offset;
}

TEST(GenerateIcon, MaskIsAllClear) {
    const auto ico = qm::generateIcon();
    ASSERT_EQ(ico.size(), kMask + 128);
    for (size_t i = kMask; i < ico.size(); ++i) EXPECT_EQ(ico[i], 0) << "mask byte " << i - kMask;
}

TEST(GenerateIcon, PixelsFollowTheSquareAndTheCheckMark) {
    const auto ico = qm::generateIcon();
    ASSERT_EQ(ico.size(), 4286u);
    struct Pixel {
        int x, y;
        std::array<int, 4> bgra;
        const char* why;
    };
    const Pixel pixels[] = {
        // p = (-15.5, -15.5): q = (7, 7), d = sqrt(98) - 7 = 2.90, square 0; no check.
        {0, 0, {246, 130, 59, 0}, "corner: transparent, colour still blue"},
        {31, 31, {246, 130, 59, 0}, "opposite corner"},
        // p = (0.5, 0.5): deep inside; segment 2 at t = 86.5/231.25 is 1.28 away, check 1.
        {16, 16, {255, 255, 255, 255}, "centre: on the check mark, opaque"},
        // p = (-13.5, -13.5): q = (5, 5), d = sqrt(50) - 7 = 0.0711, square 0.4289.
        {2, 2, {246, 130, 59, 109}, "rounded corner, partly covered"},
        // p = (-15.5, 0.5): q = (7, -8), d = 7 - 7 = 0, square 0.5.
        {0, 16, {246, 130, 59, 128}, "left edge, half covered"},
        {16, 0, {246, 130, 59, 128}, "top edge, half covered"},
        // p = (-10.5, -10.5): q = (2, 2), d = sqrt(8) - 7 < -0.5: fully inside.
        {5, 5, {246, 130, 59, 255}, "inside the rounding, plain blue"},
        // p = (-7.5, 0.5): the first segment's start point, distance 0.
        {8, 16, {255, 255, 255, 255}, "start of the check mark"},
        // p = (-4.5, 6.5): t1 = 45/50 = 0.9, d1 = sqrt(1.5² + 1.5²) = 2.1213,
        // check 0.1787: blue 246 + 9c, green 130 + 125c, red 59 + 196c.
        {11, 22, {248, 152, 94, 255}, "soft lower edge of the first stroke"},
        // Its mirror above the centre line is far from the mark: with rows
        // stored top first these two would trade places.
        {11, 9, {246, 130, 59, 255}, "mirror row: plain blue"},
        // p = (9.5, -5.5): t2 clamps to 1, d2 = 1.5 from the end (8, -5.5), check 0.8.
        {25, 10, {253, 230, 216, 255}, "round end of the second stroke"},
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(bgraAt(ico, p.x, p.y), p.bgra) << p.why << " at (" << p.x << ", " << p.y << ")";
}

}  // namespace
