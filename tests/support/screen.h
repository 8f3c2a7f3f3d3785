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

// Asks the screenshot taker that scripts/test runs beside the Windows suite
// (TARNOVALE_SCREENSHOTS names its folder) for a picture of the whole screen,
// <name>.png, and waits until it is there. Under Wine the screen's own DC
// gives back pictures and borders but not text, so the picture is taken from
// the X server outside. False when no taker runs or it did not answer.
bool requestScreenshot(const std::string& name);

}  // namespace testsupport
