#include "icon.h"

#include <algorithm>
#include <cmath>

namespace qm {
namespace {

constexpr uint32_t kBitmapHeader = 40;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double sq(double v) { return v * v; }

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(v & 0xff);
    b.push_back(v >> 8);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
// v is in [0, 255], where adding a half and truncating is rounding.
uint8_t toByte(double v) {
    return static_cast<uint8_t>(static_cast<int>(v + 0.5));  // NOLINT(bugprone-incorrect-roundings)
}

uint32_t pixelBytes(int size) { return static_cast<uint32_t>(size) * size * 4; }
// One bit a pixel, each row padded to a multiple of 4 bytes.
uint32_t maskBytes(int size) { return static_cast<uint32_t>((size + 31) / 32 * 4) * size; }
uint32_t imageBytes(int size) { return kBitmapHeader + pixelBytes(size) + maskBytes(size); }

}  // namespace

std::vector<uint8_t> drawIcon(int size) {
    size = std::clamp(size, 1, 256);
    // The shapes are laid out on a 32-unit grid; `scale` is pixels per unit.
    // Edges stay soft over one pixel at every size, and at 32 every term
    // below reduces exactly to the plain 32-pixel formulas (times 1, minus 0).
    const double scale = size / 32.0;
    std::vector<uint8_t> out(pixelBytes(size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = (x + 0.5) / scale - 16, py = (y + 0.5) / scale - 16;

            // Signed distance to a 31x31 square with corners of radius 7.
            const double qx = std::abs(px) - 8.5, qy = std::abs(py) - 8.5;
            const double d =
                std::sqrt(sq(std::max(qx, 0.0)) + sq(std::max(qy, 0.0))) + std::min(std::max(qx, qy), 0.0) - 7;
            const double square = clamp01(0.5 - d * scale);

            // Distance to the two strokes of the check mark.
            const double t1 = clamp01((5 * (px + 7.5) + 5 * (py - 0.5)) / 50);
            const double d1 = std::sqrt(sq(px + 7.5 - 5 * t1) + sq(py - 0.5 - 5 * t1));
            const double t2 = clamp01((10.5 * (px + 2.5) - 11 * (py - 5.5)) / 231.25);
            const double d2 = std::sqrt(sq(px + 2.5 - 10.5 * t2) + sq(py - 5.5 + 11 * t2));
            // Half covered at 1.8 units from the stroke's middle line.
            const double check = clamp01((2.3 - std::min(d1, d2)) * scale - (scale - 1) * 0.5);

            auto blend = [check](double base) { return base * (1 - check) + 255 * check; };
            uint8_t* p = &out[(static_cast<size_t>(y) * size + x) * 4];
            p[0] = toByte(blend(246));
            p[1] = toByte(blend(130));
            p[2] = toByte(blend(59));
            p[3] = toByte(255 * std::max(square, check));
        }
    }
    return out;
}

std::vector<uint8_t> iconFile(std::span<const int> sizes) {
    std::vector<uint8_t> b;
    // ICONDIR
    put16(b, 0);
    put16(b, 1);
    put16(b, static_cast<uint16_t>(sizes.size()));
    // One ICONDIRENTRY each; the images follow the directory in the same order.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
    for (int size : sizes) {
        size = std::clamp(size, 1, 256);
        b.push_back(size & 0xff);  // 256 is written as 0
        b.push_back(size & 0xff);
        b.push_back(0);
        b.push_back(0);
        put16(b, 1);
        put16(b, 32);
        put32(b, imageBytes(size));
        put32(b, offset);
        offset += imageBytes(size);
    }
    for (int size : sizes) {
        size = std::clamp(size, 1, 256);
        // BITMAPINFOHEADER; an icon's height counts the colour rows and the mask rows.
        put32(b, kBitmapHeader);
        put32(b, size);
        put32(b, size * 2);
        put16(b, 1);
        put16(b, 32);
        put32(b, 0);
        put32(b, pixelBytes(size) + maskBytes(size));
        for (int i = 0; i < 4; ++i) put32(b, 0);
        // Bitmaps store the bottom row first.
        const std::vector<uint8_t> pixels = drawIcon(size);
        const size_t row = static_cast<size_t>(size) * 4;
        for (int y = size - 1; y >= 0; --y) b.insert(b.end(), pixels.begin() + y * row, pixels.begin() + (y + 1) * row);
        b.resize(b.size() + maskBytes(size), 0);  // all clear: alpha alone decides transparency
    }
    return b;
}

std::vector<uint8_t> generateIcon() {
    constexpr int kTraySize[] = {32};
    return iconFile(kTraySize);
}

}  // namespace qm
