#include "app/ico_image.h"

namespace app {

std::span<const std::uint8_t> icoImageFor(const std::vector<std::uint8_t>& ico, int pixels) {
    const auto u16 = [&](std::size_t at) { return std::uint32_t(ico[at] | ico[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    constexpr std::size_t headerSize = 6;
    constexpr std::size_t entrySize = 16;
    if (ico.size() < headerSize || u16(0) != 0 || u16(2) != 1) return {};
    const std::size_t count = u16(4);
    if (count == 0 || ico.size() < headerSize + entrySize * count) return {};
    // A width of 0 stands for 256.
    const auto widthOf = [&](std::size_t entry) { return ico[entry] == 0 ? 256 : int(ico[entry]); };
    std::size_t chosen = headerSize;
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t entry = headerSize + entrySize * index;
        const int width = widthOf(entry);
        const int best = widthOf(chosen);
        const bool closer = best < pixels ? width > best : width >= pixels && width < best;
        if (width == pixels || closer) chosen = entry;
        if (width == pixels) break;
    }
    const std::size_t size = u32(chosen + 8);
    const std::size_t offset = u32(chosen + 12);
    if (offset > ico.size() || size > ico.size() - offset || size == 0) return {};
    return std::span(ico).subspan(offset, size);
}

}  // namespace app
