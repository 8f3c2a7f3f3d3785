/*
 * Takes a generated icon apart byte by byte and compares it with a picture written out here by
 * hand. The path runs from the ICO bytes to the PNG stream, then to its chunks, then through zlib
 * and the row filters to an array of pixels. The helpers that can fail return void and fill an out
 * parameter, because the fatal gtest assertions only work in void functions; callers wrap them in
 * ASSERT_NO_FATAL_FAILURE to stop as well.
 */
#include "tray/icon.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tray {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Image = std::array<Rgba, iconSize * iconSize>;

// The 6-byte icon directory plus a single 16-byte entry; the image data starts right after them.
constexpr std::size_t icoHeaderSize = 22;
constexpr std::uint8_t pngSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t bytesPerPixel = 4;
constexpr std::size_t rowBytes = iconSize * bytesPerPixel;
constexpr Rgba transparent{0, 0, 0, 0};

struct ColourCase {
    const char* name;
    Rgba color;
    Rgba expected;  // written out here so a wrong constant is caught too
};

const ColourCase colourCases[] = {
    {"gray", grayColor, {128, 128, 128, 255}},
    {"red", redColor, {200, 50, 50, 255}},
    {"green", greenColor, {0, 180, 0, 255}},
    {"amber", amberColor, {255, 140, 0, 255}},
};

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the case.
void PrintTo(const ColourCase& colourCase, std::ostream* out) { *out << colourCase.name; }

// The picture as column ranges per row (inclusive); every other pixel is
// transparent. 64 pixels in all.
struct ColumnRange {
    int first, last;
};

// The total of 64 adds up as 2 rows of 6, 2 of 8, 2 of 6, 3 of 4 and 1 of 12. Rows are not
// symmetrical about the middle: the bar in row 8 is the widest.
std::vector<ColumnRange> colouredColumns(int row) {
    switch (row) {
        case 3:
        case 12: return {{5, 10}};
        case 4:
        case 11: return {{4, 11}};
        case 5:
        case 10: return {{3, 5}, {10, 12}};
        case 6:
        case 7:
        case 9: return {{3, 4}, {11, 12}};
        case 8: return {{2, 13}};
        default: return {};
    }
}

bool isColoured(int x, int y) {
    for (const ColumnRange& range : colouredColumns(y))
        if (x >= range.first && x <= range.last) return true;
    return false;
}

// The top byte is made unsigned before the shift, since 128 or more shifted by 24 does not fit a
// signed int. The span must hold at least four bytes; nothing here checks it.
std::uint32_t littleEndian32(std::span<const std::uint8_t> bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// The type is a copy, but both spans borrow the icon's bytes, so the icon has to outlive its
// chunks.
struct Chunk {
    std::string type;
    std::span<const std::uint8_t> data;
    std::span<const std::uint8_t> typeAndData;  // what the CRC covers
    std::uint32_t storedCrc;
};

// The PNG stream that follows the ICO header, as the header's size field says.
void extractPng(const Bytes& icon, std::span<const std::uint8_t>& png) {
    ASSERT_GE(icon.size(), icoHeaderSize);
    // The entry begins at byte 6 and its size field lies 8 bytes further in, hence 14.
    const std::uint32_t pngSize = littleEndian32(std::span(icon).subspan(14, 4));
    ASSERT_EQ(icon.size(), icoHeaderSize + pngSize);
    png = std::span(icon).subspan(icoHeaderSize);
}

// A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, which makes 12 bytes
// besides the data. The length counts the data alone.
void splitChunks(std::span<const std::uint8_t> png, std::vector<Chunk>& chunks) {
    ASSERT_GE(png.size(), std::size(pngSignature));
    ASSERT_TRUE(std::equal(std::begin(pngSignature), std::end(pngSignature), png.begin()));
    std::size_t offset = std::size(pngSignature);
    // Each pass consumes at least 12 bytes, so the loop ends.
    while (offset < png.size()) {
        ASSERT_LE(12u, png.size() - offset) << "truncated chunk at " << offset;
        const std::uint32_t length = bigEndian32(png.subspan(offset, 4));
        // The 12 is taken from the remainder rather than added to the length, so a huge length
        // cannot wrap a sum; the check above keeps the difference from going below zero.
        ASSERT_LE(length, png.size() - offset - 12) << "chunk overruns the stream at " << offset;
        const auto typeAndData = png.subspan(offset + 4, 4 + length);
        // For an empty chunk typeAndData is just the four type bytes, the CRC is read at offset +
        // 8 and the next chunk begins at offset + 12.
        chunks.push_back({std::string(typeAndData.begin(), typeAndData.begin() + 4), typeAndData.subspan(4),
                          typeAndData, bigEndian32(png.subspan(offset + 8 + length, 4))});
        offset += 12 + length;
    }
}

// Picks the neighbour closest to left + up - upLeft. With 10, 20 and 15 the estimate is 15, the
// distances are 5, 5 and 0, and 15 is returned. The order of the tests matters: ties go to left
// first, then to up.
std::uint8_t paeth(int left, int up, int upLeft) {
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<std::uint8_t>(left);
    if (toUp <= toUpLeft) return static_cast<std::uint8_t>(up);
    return static_cast<std::uint8_t>(upLeft);
}

// Undoes the per-row filters of all five PNG filter types in place.
void unfilterRow(std::uint8_t filter, std::span<std::uint8_t> row, std::span<const std::uint8_t> previous) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        // This reads bytes already restored in this pass, so the loop must run from left to right.
        // The first pixel has no left neighbour and counts it as zero.
        const int left = i >= bytesPerPixel ? row[i - bytesPerPixel] : 0;
        const int up = previous[i];
        const int upLeft = i >= bytesPerPixel ? previous[i - bytesPerPixel] : 0;
        switch (filter) {
            case 0: break;
            // The sums are taken modulo 256, as the format defines them.
            case 1: row[i] = std::uint8_t(row[i] + left); break;
            case 2: row[i] = std::uint8_t(row[i] + up); break;
            // The sum is an int and keeps its carry: 200 and 100 average to 150, where byte
            // arithmetic would lose the 256.
            case 3: row[i] = std::uint8_t(row[i] + (left + up) / 2); break;
            case 4: row[i] += paeth(left, up, upLeft); break;
            default: FAIL() << "unknown filter type " << int{filter};
        }
    }
}

// The chunks of the PNG inside `icon`; they point into its bytes.
void iconChunks(const Bytes& icon, std::vector<Chunk>& chunks) {
    std::span<const std::uint8_t> png;
    ASSERT_NO_FATAL_FAILURE(extractPng(icon, png));
    ASSERT_NO_FATAL_FAILURE(splitChunks(png, chunks));
}

void decodePixels(const std::vector<Chunk>& chunks, Image& image) {
    Bytes compressed;
    // The image data is one zlib stream that the format lets a writer split over several IDAT
    // chunks, so they are joined before inflating.
    for (const Chunk& chunk : chunks)
        if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());

    // Each row is preceded by one filter byte: with a side of 16 that is 16 * (1 + 64) = 1040
    // bytes.
    constexpr std::size_t scanlinesSize = iconSize * (1 + rowBytes);
    Bytes scanlines(scanlinesSize + 1);  // one spare byte shows up surplus data
    uLongf inflatedSize = static_cast<uLongf>(scanlines.size());
    ASSERT_EQ(uncompress(scanlines.data(), &inflatedSize, compressed.data(), static_cast<uLong>(compressed.size())),
              Z_OK);
    ASSERT_EQ(inflatedSize, scanlinesSize);

    // The row above the first one counts as all zeros.
    std::array<std::uint8_t, rowBytes> previous{};
    for (int y = 0; y < iconSize; ++y) {
        const std::span line = std::span(scanlines).subspan(y * (1 + rowBytes), 1 + rowBytes);
        const std::span row = line.subspan(1);
        ASSERT_NO_FATAL_FAILURE(unfilterRow(line[0], row, previous));
        // The next row's filter refers to restored bytes, so the copy is made after unfiltering.
        std::copy(row.begin(), row.end(), previous.begin());
        for (int x = 0; x < iconSize; ++x) {
            const auto pixel = row.subspan(x * bytesPerPixel, bytesPerPixel);
            image[y * iconSize + x] = {pixel[0], pixel[1], pixel[2], pixel[3]};
        }
    }
}

class StatusIconTest : public testing::TestWithParam<ColourCase> {};

TEST_P(StatusIconTest, IcoHeaderDescribesOneSixteenPixelImage) {
    const Bytes icon = generateIcon(GetParam().color);
    // Without this check a short result would make the subtraction below wrap and the iterators
    // run past the end.
    ASSERT_GT(icon.size(), icoHeaderSize + std::size(pngSignature));

    // The size goes into the header lowest byte first: 300 would be stored as 44, 1, 0, 0. The 22
    // that follows it is the offset of the image.
    const std::size_t n = icon.size() - icoHeaderSize;
    const Bytes expectedHeader = {
        0,
        0,
        1,
        0,
        1,
        0,  // reserved, type icon, one image
        16,
        16,
        0,
        0,
        1,
        0,
        32,
        0,
        static_cast<std::uint8_t>(n),
        static_cast<std::uint8_t>(n >> 8),
        static_cast<std::uint8_t>(n >> 16),
        static_cast<std::uint8_t>(n >> 24),
        22,
        0,
        0,
        0,
    };
    EXPECT_EQ(Bytes(icon.begin(), icon.begin() + icoHeaderSize), expectedHeader);
    EXPECT_TRUE(std::equal(std::begin(pngSignature), std::end(pngSignature), icon.begin() + icoHeaderSize));
}

TEST_P(StatusIconTest, PngChunksAreWellFormed) {
    const Bytes icon = generateIcon(GetParam().color);
    std::vector<Chunk> chunks;
    ASSERT_NO_FATAL_FAILURE(iconChunks(icon, chunks));

    ASSERT_GE(chunks.size(), 3u);
    for (const Chunk& chunk : chunks) {
        // The inner call with Z_NULL yields zlib's starting value. The CRC covers type and data
        // but not the length field.
        const uLong crc =
            crc32(crc32(0L, Z_NULL, 0), chunk.typeAndData.data(), static_cast<uInt>(chunk.typeAndData.size()));
        EXPECT_EQ(chunk.storedCrc, crc) << chunk.type;
    }

    const Chunk& header = chunks.front();
    ASSERT_EQ(header.type, "IHDR");
    const Bytes expectedHeader = {
        0, 0, 0, 16, 0, 0, 0, 16,  // width, height
        8, 6,                      // 8 bits per sample, truecolour with alpha
        0, 0, 0,                   // deflate, adaptive filtering, not interlaced
    };
    EXPECT_EQ(Bytes(header.data.begin(), header.data.end()), expectedHeader);

    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; }), 1);
}

TEST_P(StatusIconTest, DrawsRingAndBarInOneColourOnTransparency) {
    const Bytes icon = generateIcon(GetParam().color);
    std::vector<Chunk> chunks;
    ASSERT_NO_FATAL_FAILURE(iconChunks(icon, chunks));
    Image image{};
    ASSERT_NO_FATAL_FAILURE(decodePixels(chunks, image));

    int colouredCount = 0;
    for (int y = 0; y < iconSize; ++y) {
        for (int x = 0; x < iconSize; ++x) {
            const bool coloured = isColoured(x, y);
            colouredCount += coloured;
            const Rgba& pixel = image[y * iconSize + x];
            // Alpha and colour are both compared, so a transparent pixel that kept some colour
            // fails too.
            const Rgba expected = coloured ? GetParam().expected : transparent;
            EXPECT_TRUE(pixel == expected) << "pixel (" << x << ", " << y << ") is " << int{pixel.r} << ","
                                           << int{pixel.g} << "," << int{pixel.b} << "," << int{pixel.a};
        }
    }
    // This counts the expected pixels, not the icon's, and so catches a slip in the column table
    // itself.
    EXPECT_EQ(colouredCount, 64);
}

INSTANTIATE_TEST_SUITE_P(Colours, StatusIconTest, testing::ValuesIn(colourCases),
                         [](const testing::TestParamInfo<ColourCase>& tested) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters, digits or underscores.
                             return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace tray
