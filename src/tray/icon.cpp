#include "tray/icon.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <span>
#include <string_view>

namespace tray {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Image = std::array<Rgba, iconSize * iconSize>;

constexpr double centerX = 8.0;
constexpr double centerY = 8.0;
constexpr double innerRadiusSquared = 3.0 * 3.0;
constexpr double outerRadiusSquared = 5.5 * 5.5;
constexpr int barRow = 8;
constexpr int barFirstColumn = 2;
constexpr int barLastColumn = 13;

constexpr std::size_t icoHeaderSize = 22;
constexpr std::uint8_t pngSignature[] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
constexpr std::uint8_t pngBitDepth = 8;
constexpr std::uint8_t pngColourTypeRgba = 6;
constexpr std::uint8_t pngFilterNone = 0;

Image drawStatusPicture(Rgba color) {
    Image image{};  // every pixel transparent black
    for (int y = 0; y < iconSize; ++y) {
        for (int x = 0; x < iconSize; ++x) {
            // Distances are taken from the pixel's centre to the corner point
            // shared by pixels 7 and 8, so the ring is symmetric on the grid.
            const double dx = x - centerX + 0.5;
            const double dy = y - centerY + 0.5;
            const double dist = dx * dx + dy * dy;
            if (dist >= innerRadiusSquared && dist <= outerRadiusSquared) image[y * iconSize + x] = color;
        }
    }
    for (int x = barFirstColumn; x <= barLastColumn; ++x) image[barRow * iconSize + x] = color;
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

Bytes imageHeader() {
    Bytes header;
    appendBigEndian32(header, iconSize);
    appendBigEndian32(header, iconSize);
    header.insert(header.end(),
                  {pngBitDepth, pngColourTypeRgba, 0 /* deflate */, 0 /* adaptive filters */, 0 /* not interlaced */});
    return header;
}

// Each scanline is a filter-type byte followed by the row's RGBA samples.
Bytes scanlines(const Image& image) {
    Bytes raw;
    raw.reserve(iconSize * (1 + iconSize * 4));
    for (int y = 0; y < iconSize; ++y) {
        raw.push_back(pngFilterNone);
        for (int x = 0; x < iconSize; ++x) {
            const Rgba& pixel = image[y * iconSize + x];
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

Bytes encodePng(const Image& image) {
    Bytes png(std::begin(pngSignature), std::end(pngSignature));
    appendChunk(png, "IHDR", imageHeader());
    appendChunk(png, "IDAT", zlibCompress(scanlines(image)));
    appendChunk(png, "IEND", {});
    return png;
}

// A directory header and a single directory entry, then the PNG as the image.
Bytes wrapInIco(const Bytes& png) {
    Bytes ico(icoHeaderSize + png.size());
    putLittleEndian16(ico, 2, 1);    // resource type: icon
    putLittleEndian16(ico, 4, 1);    // one image
    ico[6] = iconSize;               // width
    ico[7] = iconSize;               // height
    putLittleEndian16(ico, 10, 1);   // colour planes
    putLittleEndian16(ico, 12, 32);  // bits per pixel
    putLittleEndian32(ico, 14, static_cast<std::uint32_t>(png.size()));
    putLittleEndian32(ico, 18, icoHeaderSize);
    std::copy(png.begin(), png.end(), ico.begin() + icoHeaderSize);
    return ico;
}

}  // namespace

std::vector<std::uint8_t> generateIcon(Rgba color) { return wrapInIco(encodePng(drawStatusPicture(color))); }

}  // namespace tray
