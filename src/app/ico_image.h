#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace app {

// The image (a PNG or a DIB) of the entry of an ICO file that is `pixels`
// wide; when there is none, the next wider, else the widest. Empty when the
// file is not an ICO file or an entry points outside it.
std::span<const std::uint8_t> icoImageFor(const std::vector<std::uint8_t>& ico, int pixels);

}  // namespace app
