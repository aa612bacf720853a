#include "icon.h"

#include <algorithm>
#include <cmath>

namespace qm {
namespace {

constexpr int kSize = 32;
constexpr uint32_t kPixelBytes = kSize * kSize * 4;  // 4096
constexpr uint32_t kMaskBytes = kSize * 4;           // 1 bit a pixel, rows padded to 4 bytes
constexpr uint32_t kBitmapHeader = 40;
constexpr uint32_t kImageOffset = 6 + 16;            // ICONDIR + one ICONDIRENTRY

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double sq(double v) { return v * v; }

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(v & 0xff);
    b.push_back(v >> 8);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
uint8_t toByte(double v) { return static_cast<uint8_t>(static_cast<int>(v + 0.5)); }

}  // namespace

std::vector<uint8_t> generateIcon() {
    std::vector<uint8_t> b;
    b.reserve(kImageOffset + kBitmapHeader + kPixelBytes + kMaskBytes);

    // ICONDIR
    put16(b, 0);
    put16(b, 1);
    put16(b, 1);
    // ICONDIRENTRY
    b.push_back(kSize);
    b.push_back(kSize);
    b.push_back(0);
    b.push_back(0);
    put16(b, 1);
    put16(b, 32);
    put32(b, kBitmapHeader + kPixelBytes + kMaskBytes);
    put32(b, kImageOffset);
    // BITMAPINFOHEADER; an icon's height counts the colour rows and the mask rows.
    put32(b, kBitmapHeader);
    put32(b, kSize);
    put32(b, kSize * 2);
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, kPixelBytes + kMaskBytes);
    for (int i = 0; i < 4; ++i) put32(b, 0);

    const size_t pixels = b.size();
    b.resize(pixels + kPixelBytes);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double px = x + 0.5 - 16, py = y + 0.5 - 16;

            // Signed distance to a 31x31 square with corners of radius 7.
            const double qx = std::abs(px) - 8.5, qy = std::abs(py) - 8.5;
            const double d = std::sqrt(sq(std::max(qx, 0.0)) + sq(std::max(qy, 0.0))) +
                             std::min(std::max(qx, qy), 0.0) - 7;
            const double square = clamp01(0.5 - d);

            // Distance to the two strokes of the check mark.
            const double t1 = clamp01((5 * (px + 7.5) + 5 * (py - 0.5)) / 50);
            const double d1 = std::sqrt(sq(px + 7.5 - 5 * t1) + sq(py - 0.5 - 5 * t1));
            const double t2 = clamp01((10.5 * (px + 2.5) - 11 * (py - 5.5)) / 231.25);
            const double d2 = std::sqrt(sq(px + 2.5 - 10.5 * t2) + sq(py - 5.5 + 11 * t2));
            const double check = clamp01(2.3 - std::min(d1, d2));

            auto blend = [check](double base) { return base * (1 - check) + 255 * check; };
            // Bitmaps store the bottom row first.
            uint8_t* p = &b[pixels + (static_cast<size_t>(kSize - 1 - y) * kSize + x) * 4];
            p[0] = toByte(blend(246));
            p[1] = toByte(blend(130));
            p[2] = toByte(blend(59));
            p[3] = toByte(255 * std::max(square, check));
        }
    }
    b.resize(b.size() + kMaskBytes, 0);  // all clear: alpha alone decides transparency
    return b;
}

}  // namespace qm
