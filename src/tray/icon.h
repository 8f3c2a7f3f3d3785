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

// What the icon tells, each state in a shape of its own as well as in its
// colour, so that none depends on telling red from green: a ring crossed by
// a bar when every server is connected; the same ring broken at its upper
// right when only some are; the ring struck through inside, from upper left
// to lower right, without the bar, when none is ("no entry"); the bare ring
// when no server is stored.
enum class IconState { noServers, noneConnected, someConnected, allConnected };

// The colour of each state: gray, red, amber, green.
Rgba colorOf(IconState state);

// Width and height of the status icon in pixels at 100 %.
inline constexpr int iconSize = 16;

// The sizes the notification area asks for, one per display scale from
// 100 % to 400 % (16 pixels at 96 dpi, scaled).
inline constexpr int statusIconSizes[] = {16, 20, 24, 28, 32, 36, 40, 48, 64};

// The bytes of an ICO file holding an image of `state` at each of
// statusIconSizes, smallest first, each stored as an RGBA PNG on a
// transparent background; at 16 pixels the ring has inner radius 3 and outer
// radius 5.5 around the icon's centre. This is what the tray layer's set-icon
// operation takes; it shows the image of the size the shell asks for.
//
// Cheap enough (about 12 000 pixel tests and nine small deflates) to call
// on every status update. Deflating into memory can only fail for lack of
// memory, which is reported like every other allocation failure:
// std::bad_alloc.
std::vector<std::uint8_t> generateIcon(IconState state);

// The same picture at each of `sizes` (1 to 256 pixels square; the 16-pixel
// geometry scaled), in one ICO file with an entry per size in that order:
// the program's own icon, as the shell shows it at any scale.
std::vector<std::uint8_t> generateIconFile(IconState state, std::span<const int> sizes);

}  // namespace tray
