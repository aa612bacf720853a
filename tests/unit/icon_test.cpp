// The tray icon's bytes: the ICO layout Windows reads and the pixels drawn.
// Expected pixels are worked out by hand from the drawing's distance formulas
// (the working is in the comments), not taken from the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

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
    for (const Field& f : fields) EXPECT_EQ(le(ico, f.offset, f.bytes), f.value) << f.what << " at offset " << f.offset;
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

// The application icon of the Windows build: the same drawing at the sizes
// Explorer picks from, in one ICO file.
namespace {

constexpr int kAppSizes[] = {16, 24, 32, 48, 256};

TEST(IconFile, DirectoryAndHeadersDescribeEverySize) {
    const auto ico = qm::iconFile(kAppSizes);
    ASSERT_GE(ico.size(), 6u + 16 * 5);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);
    ASSERT_EQ(le(ico, 4, 2), 5u);
    // Mask rows are padded to 4 bytes: 24 and 48 pixels wide are where a
    // missing padding would show.
    struct Expect {
        int size, widthByte;
        uint32_t maskRow;
    };
    const Expect expected[] = {{16, 16, 4}, {24, 24, 4}, {32, 32, 4}, {48, 48, 8}, {256, 0, 32}};
    size_t next = 6 + 16 * 5;  // images follow the directory, back to back
    for (size_t i = 0; i < 5; ++i) {
        const Expect& e = expected[i];
        const size_t entry = 6 + 16 * i;
        SCOPED_TRACE("size " + std::to_string(e.size));
        const uint32_t pixels = e.size * e.size * 4, mask = e.maskRow * e.size;
        EXPECT_EQ(le(ico, entry, 1), static_cast<uint32_t>(e.widthByte));
        EXPECT_EQ(le(ico, entry + 1, 1), static_cast<uint32_t>(e.widthByte));
        EXPECT_EQ(le(ico, entry + 6, 2), 32u) << "bits per pixel";
        EXPECT_EQ(le(ico, entry + 8, 4), 40 + pixels + mask) << "image size";
        ASSERT_EQ(le(ico, entry + 12, 4), next) << "image offset";
        EXPECT_EQ(le(ico, next + 4, 4), static_cast<uint32_t>(e.size)) << "bitmap width";
        EXPECT_EQ(le(ico, next + 8, 4), static_cast<uint32_t>(2 * e.size)) << "bitmap height";
        EXPECT_EQ(le(ico, next + 20, 4), pixels + mask) << "pixels plus mask";
        next += 40 + pixels + mask;
    }
    EXPECT_EQ(ico.size(), next);
}

// The tray's icon is the 32-pixel image of the application icon, byte for byte.
TEST(IconFile, Its32PixelImageIsTheTrayIcon) {
    const auto ico = qm::iconFile(kAppSizes);
    const auto tray = qm::generateIcon();
    const size_t entry = 6 + 16 * 2;
    ASSERT_EQ(le(ico, entry, 1), 32u);
    const size_t at = le(ico, entry + 12, 4), size = le(ico, entry + 8, 4);
    ASSERT_EQ(size, tray.size() - 22);
    ASSERT_LE(at + size, ico.size());
    EXPECT_TRUE(std::equal(tray.begin() + 22, tray.end(), ico.begin() + at));
}

// Every size shows the same drawing: measured on the 32-unit grid, the
// square's area, the check mark's area and its centre of mass agree with the
// 32-pixel image, and edges stay soft over one pixel at most.
TEST(DrawIcon, EverySizeIsTheSameDrawingWithSharpEdges) {
    struct Measure {
        double opaque = 0, white = 0, cx = 0, cy = 0;
    };
    auto measure = [](int size) {
        const auto px = qm::drawIcon(size);
        EXPECT_EQ(px.size(), static_cast<size_t>(size * size * 4));
        Measure m;
        const double unit = 32.0 / size;  // grid units per pixel
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const uint8_t* p = &px[(static_cast<size_t>(y) * size + x) * 4];
                m.opaque += p[3] / 255.0 * unit * unit;
                const double check = (p[1] - 130) / 125.0;  // green rises from 130 to 255
                m.white += check * unit * unit;
                m.cx += check * (x + 0.5) * unit * unit * unit;
                m.cy += check * (y + 0.5) * unit * unit * unit;
            }
        }
        m.cx /= m.white;
        m.cy /= m.white;
        return m;
    };
    const Measure base = measure(32);
    // The 31x31 square less its corners (4 - pi) * 7²: 918.9 units.
    EXPECT_NEAR(base.opaque, 31 * 31 - (4 - 3.14159) * 49, 5);
    for (int size : kAppSizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Measure m = measure(size);
        EXPECT_NEAR(m.opaque, base.opaque, base.opaque * 0.02);
        EXPECT_NEAR(m.white, base.white, base.white * (size < 32 ? 0.15 : 0.05));
        const double pixel = 32.0 / size;
        EXPECT_NEAR(m.cx, base.cx, pixel / 2);
        EXPECT_NEAR(m.cy, base.cy, pixel / 2);

        // Across the middle row the square's left edge, far from the check
        // mark: transparent, at most one partly covered pixel, then opaque.
        const auto px = qm::drawIcon(size);
        const size_t row = static_cast<size_t>(size / 2) * size * 4;
        int partial = 0, x = 0;
        for (; x < size / 8; ++x) {
            const int alpha = px[row + static_cast<size_t>(x) * 4 + 3];
            if (alpha == 255) break;
            if (alpha > 0) ++partial;
        }
        EXPECT_LE(partial, 1);
        EXPECT_LT(x, size / 8) << "reaches full cover before an eighth of the width";
        EXPECT_EQ(px[3], 0) << "corner transparent";
        const size_t centre = (static_cast<size_t>(size / 2) * size + size / 2) * 4;
        EXPECT_EQ(px[centre + 3], 255) << "centre opaque";
    }
}

}  // namespace
