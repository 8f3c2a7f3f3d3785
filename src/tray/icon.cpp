#include "tray/icon.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <span>
#include <string_view>

namespace tray {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Image = std::vector<Rgba>;  // rows top first

constexpr double center = 8.0;  // both coordinates of the centre, at 16 pixels
constexpr double innerRadiusSquared = 3.0 * 3.0;
constexpr double outerRadiusSquared = 5.5 * 5.5;
constexpr int barRow = 8;
constexpr int barFirstColumn = 2;
constexpr int barLastColumn = 13;
// The strike of "none connected": a band from the upper left to the lower
// right, across the inside of the ring.
constexpr double strikeHalfWidth = 1.0;
constexpr double strikeRadiusSquared = innerRadiusSquared;

constexpr std::size_t icoDirectorySize = 6;
constexpr std::size_t icoEntrySize = 16;
constexpr std::uint8_t pngSignature[] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
constexpr std::uint8_t pngBitDepth = 8;
constexpr std::uint8_t pngColourTypeRgba = 6;
constexpr std::uint8_t pngFilterNone = 0;

// The picture at `size` x `size` pixels: the 16-pixel geometry scaled by
// size / 16, a pixel set when its centre lies in one of the state's parts.
Image drawStatusPicture(IconState state, int size) {
    const Rgba color = colorOf(state);
    const bool bar = state == IconState::allConnected || state == IconState::someConnected;
    const bool broken = state == IconState::someConnected;
    const bool struck = state == IconState::noneConnected;
    const double scale = size / double(iconSize);
    // The bar's edges on whole pixels, so that it is as thick as the scale
    // makes it at every size.
    const auto edge = [scale](int at16) { return int(std::lround(at16 * scale)); };
    const int barTop = edge(barRow), barBottom = edge(barRow + 1);
    const int barLeft = edge(barFirstColumn), barRight = edge(barLastColumn + 1);
    Image image(std::size_t(size) * std::size_t(size));  // every pixel transparent black
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The pixel's centre in 16-pixel units, from the corner point
            // shared by the two middle pixels, so the ring is symmetric on
            // the grid.
            const double cx = (x + 0.5) / scale;
            const double cy = (y + 0.5) / scale;
            const double dx = cx - center;
            const double dy = cy - center;
            const double dist = dx * dx + dy * dy;
            const bool inRing =
                dist >= innerRadiusSquared && dist <= outerRadiusSquared && !(broken && dx > 0 && dy < 0);
            const bool inBar = bar && y >= barTop && y < barBottom && x >= barLeft && x < barRight;
            const bool inStrike = struck && std::abs(dx - dy) <= strikeHalfWidth && dist <= strikeRadiusSquared;
            if (inRing || inBar || inStrike) image[std::size_t(y) * std::size_t(size) + std::size_t(x)] = color;
        }
    }
    return image;
}

void appendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putLittleEndian16(Bytes& out, std::size_t offset, std::uint16_t value) {
    out[offset] = static_cast<std::uint8_t>(value);
    out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLittleEndian32(Bytes& out, std::size_t offset, std::uint32_t value) {
    putLittleEndian16(out, offset, static_cast<std::uint16_t>(value));
    putLittleEndian16(out, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Length, type, data and a CRC-32 over type and data.
void appendChunk(Bytes& png, std::string_view type, std::span<const std::uint8_t> data) {
    appendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeStart = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + typeStart, static_cast<uInt>(png.size() - typeStart));
    appendBigEndian32(png, static_cast<std::uint32_t>(crc));
}

Bytes imageHeader(int size) {
    Bytes header;
    appendBigEndian32(header, std::uint32_t(size));
    appendBigEndian32(header, std::uint32_t(size));
    header.insert(header.end(),
                  {pngBitDepth, pngColourTypeRgba, 0 /* deflate */, 0 /* adaptive filters */, 0 /* not interlaced */});
    return header;
}

// Each scanline is a filter-type byte followed by the row's RGBA samples.
Bytes scanlines(const Image& image, int size) {
    Bytes raw;
    raw.reserve(std::size_t(size) * (1 + std::size_t(size) * 4));
    for (std::size_t start = 0; start < image.size(); start += std::size_t(size)) {
        raw.push_back(pngFilterNone);
        for (std::size_t x = 0; x < std::size_t(size); ++x) {
            const Rgba& pixel = image[start + x];
            raw.insert(raw.end(), {pixel.r, pixel.g, pixel.b, pixel.a});
        }
    }
    return raw;
}

// A zlib stream at the default level. The output buffer is sized by
// compressBound, so only a failed allocation inside zlib can stop it.
Bytes zlibCompress(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes compressed(size);
    if (compress(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) throw std::bad_alloc();
    compressed.resize(size);
    return compressed;
}

Bytes encodePng(const Image& image, int size) {
    Bytes png(std::begin(pngSignature), std::end(pngSignature));
    appendChunk(png, "IHDR", imageHeader(size));
    appendChunk(png, "IDAT", zlibCompress(scanlines(image, size)));
    appendChunk(png, "IEND", {});
    return png;
}

// A directory header and one directory entry per image, then the PNGs in
// the entries' order.
Bytes wrapInIco(std::span<const int> sizes, std::span<const Bytes> pngs) {
    std::size_t total = icoDirectorySize + icoEntrySize * pngs.size();
    for (const Bytes& png : pngs) total += png.size();
    Bytes ico(total);
    putLittleEndian16(ico, 2, 1);  // resource type: icon
    putLittleEndian16(ico, 4, static_cast<std::uint16_t>(pngs.size()));
    std::size_t imageOffset = icoDirectorySize + icoEntrySize * pngs.size();
    for (std::size_t index = 0; index < pngs.size(); ++index) {
        const std::size_t entry = icoDirectorySize + icoEntrySize * index;
        // A width or height of 256 is written as 0.
        ico[entry] = static_cast<std::uint8_t>(sizes[index]);
        ico[entry + 1] = static_cast<std::uint8_t>(sizes[index]);
        putLittleEndian16(ico, entry + 4, 1);   // colour planes
        putLittleEndian16(ico, entry + 6, 32);  // bits per pixel
        putLittleEndian32(ico, entry + 8, static_cast<std::uint32_t>(pngs[index].size()));
        putLittleEndian32(ico, entry + 12, static_cast<std::uint32_t>(imageOffset));
        std::copy(pngs[index].begin(), pngs[index].end(), ico.begin() + std::ptrdiff_t(imageOffset));
        imageOffset += pngs[index].size();
    }
    return ico;
}

}  // namespace

Rgba colorOf(IconState state) {
    switch (state) {
        case IconState::noServers: return grayColor;
        case IconState::noneConnected: return redColor;
        case IconState::someConnected: return amberColor;
        case IconState::allConnected: return greenColor;
    }
    return grayColor;
}

std::vector<std::uint8_t> generateIcon(IconState state) { return generateIconFile(state, statusIconSizes); }

std::vector<std::uint8_t> generateIconFile(IconState state, std::span<const int> sizes) {
    std::vector<Bytes> pngs;
    for (int size : sizes) pngs.push_back(encodePng(drawStatusPicture(state, size), size));
    return wrapInIco(sizes, pngs);
}

}  // namespace tray
