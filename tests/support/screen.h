#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Color {
    std::uint8_t r, g, b;
};

// The whole screen as 32-bit pixels (blue, green, red, unused), top row first.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    // Pixels of exactly this colour.
    int count(Color color) const;
};

Screenshot captureScreen();
// Writes a BMP file; `path` is a Unix path, as Wine's drive Z: shows it.
bool saveBitmap(const Screenshot& screen, const std::string& path);

}  // namespace testsupport
