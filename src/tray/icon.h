#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tray {

// One 8-bit colour with straight alpha.
struct Rgba {
    std::uint8_t r, g, b, a;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The status colours; which one is shown when is the connection manager's call.
inline constexpr Rgba grayColor{128, 128, 128, 255};  // no server stored
inline constexpr Rgba redColor{200, 50, 50, 255};     // none connected
inline constexpr Rgba greenColor{0, 180, 0, 255};     // all connected
inline constexpr Rgba amberColor{255, 140, 0, 255};   // some connected

// Width and height of the status icon in pixels.
inline constexpr int iconSize = 16;

// The bytes of an ICO file holding one iconSize x iconSize image, stored as an
// RGBA PNG: a ring of inner radius 3 and outer radius 5.5 around the icon's
// centre, crossed by a horizontal bar, drawn in `color` on a transparent
// background. This is what the tray layer's set-icon operation takes.
//
// Cheap enough (256 distance tests and a 1 KiB deflate) to call on every
// status update. Deflating into memory can only fail for lack of memory,
// which is reported like every other allocation failure: std::bad_alloc.
std::vector<std::uint8_t> generateIcon(Rgba color);

// The same picture at each of `sizes` (1 to 256 pixels square; the 16-pixel
// geometry scaled), in one ICO file with an entry per size in that order:
// the program's own icon, as the shell shows it at any scale.
std::vector<std::uint8_t> generateIconFile(Rgba color, std::span<const int> sizes);

}  // namespace tray
