#include "tray/icon.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
using Image = std::vector<Rgba>;  // rows top first

constexpr std::uint8_t pngSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t bytesPerPixel = 4;
constexpr Rgba transparent{0, 0, 0, 0};

struct StateCase {
    const char* name;
    IconState state;
    Rgba expected;  // written out here so a wrong constant is caught too
};

const StateCase stateCases[] = {
    {"noServers", IconState::noServers, {128, 128, 128, 255}},
    {"noneConnected", IconState::noneConnected, {200, 50, 50, 255}},
    {"allConnected", IconState::allConnected, {0, 180, 0, 255}},
    {"someConnected", IconState::someConnected, {255, 140, 0, 255}},
};

void PrintTo(const StateCase& stateCase, std::ostream* out) { *out << stateCase.name; }

// The "all connected" picture as column ranges per row (inclusive); every
// other pixel is transparent. 64 pixels in all.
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

// One image of an ICO file of many: its size and its PNG stream.
struct IcoEntry {
    int size;
    std::span<const std::uint8_t> png;
};

void icoEntries(const Bytes& icon, std::vector<IcoEntry>& entries) {
    ASSERT_GE(icon.size(), 6u);
    const std::size_t count = icon[4] | std::size_t(icon[5]) << 8;
    ASSERT_GE(icon.size(), 6 + 16 * count);
    for (std::size_t index = 0; index < count; ++index) {
        const auto entry = std::span(icon).subspan(6 + 16 * index, 16);
        ASSERT_EQ(entry[0], entry[1]) << "square";
        const std::uint32_t length = littleEndian32(entry.subspan(8, 4));
        const std::uint32_t offset = littleEndian32(entry.subspan(12, 4));
        ASSERT_LE(std::size_t(offset) + length, icon.size());
        entries.push_back({entry[0] == 0 ? 256 : entry[0], std::span(icon).subspan(offset, length)});
    }
}

// The PNG stream of the file's first image, the one at 16 pixels.
void extractPng(const Bytes& icon, std::span<const std::uint8_t>& png) {
    std::vector<IcoEntry> entries;
    ASSERT_NO_FATAL_FAILURE(icoEntries(icon, entries));
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(entries[0].size, iconSize);
    png = entries[0].png;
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

void decodePixels(const std::vector<Chunk>& chunks, Image& image, int size = iconSize) {
    Bytes compressed;
    for (const Chunk& chunk : chunks)
        if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());

    const std::size_t rowBytes = std::size_t(size) * bytesPerPixel;
    const std::size_t scanlinesSize = std::size_t(size) * (1 + rowBytes);
    Bytes scanlines(scanlinesSize + 1);  // one spare byte shows up surplus data
    uLongf inflatedSize = static_cast<uLongf>(scanlines.size());
    ASSERT_EQ(uncompress(scanlines.data(), &inflatedSize, compressed.data(), static_cast<uLong>(compressed.size())),
              Z_OK);
    ASSERT_EQ(inflatedSize, scanlinesSize);

    image.assign(std::size_t(size) * std::size_t(size), transparent);
    Bytes previous(rowBytes);
    for (std::size_t y = 0; y < std::size_t(size); ++y) {
        const std::span line = std::span(scanlines).subspan(y * (1 + rowBytes), 1 + rowBytes);
        const std::span row = line.subspan(1);
        ASSERT_NO_FATAL_FAILURE(unfilterRow(line[0], row, previous));
        std::copy(row.begin(), row.end(), previous.begin());
        for (std::size_t x = 0; x < std::size_t(size); ++x) {
            const auto pixel = row.subspan(x * bytesPerPixel, bytesPerPixel);
            image[y * std::size_t(size) + x] = {pixel[0], pixel[1], pixel[2], pixel[3]};
        }
    }
}

class StatusIconTest : public testing::TestWithParam<StateCase> {};

// A directory of one image per scale, 16 pixels first, then the PNGs one
// after another in the directory's order, filling the file.
TEST_P(StatusIconTest, IcoDirectoryDescribesAnImagePerScaleSixteenPixelsFirst) {
    const Bytes icon = generateIcon(GetParam().state);
    const std::size_t count = std::size(statusIconSizes);
    ASSERT_GT(icon.size(), 6 + 16 * count);
    EXPECT_EQ(Bytes(icon.begin(), icon.begin() + 6), (Bytes{0, 0, 1, 0, std::uint8_t(count), 0}));
    std::size_t expectedOffset = 6 + 16 * count;
    for (std::size_t index = 0; index < count; ++index) {
        const auto entry = std::span(icon).subspan(6 + 16 * index, 16);
        const std::uint8_t size = std::uint8_t(statusIconSizes[index]);
        const std::uint32_t length = littleEndian32(entry.subspan(8, 4));
        EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 8), (Bytes{size, size, 0, 0, 1, 0, 32, 0})) << int{size};
        EXPECT_EQ(littleEndian32(entry.subspan(12, 4)), expectedOffset) << int{size};
        ASSERT_LE(expectedOffset + length, icon.size());
        EXPECT_TRUE(std::equal(std::begin(pngSignature), std::end(pngSignature),
                               icon.begin() + std::ptrdiff_t(expectedOffset)));
        expectedOffset += length;
    }
    EXPECT_EQ(expectedOffset, icon.size());
    EXPECT_EQ(statusIconSizes[0], 16);
}

TEST_P(StatusIconTest, PngChunksAreWellFormed) {
    const Bytes icon = generateIcon(GetParam().state);
    std::vector<Chunk> chunks;
    ASSERT_NO_FATAL_FAILURE(iconChunks(icon, chunks));

    ASSERT_GE(chunks.size(), 3u);
    for (const Chunk& chunk : chunks) {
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

// The picture of one state at 16 pixels, decoded.
void decodeState(IconState state, Image& image) {
    std::vector<Chunk> chunks;
    ASSERT_NO_FATAL_FAILURE(iconChunks(generateIcon(state), chunks));
    ASSERT_NO_FATAL_FAILURE(decodePixels(chunks, image));
}

TEST_P(StatusIconTest, EveryPixelIsTheStatesColourOrTransparent) {
    Image image;
    ASSERT_NO_FATAL_FAILURE(decodeState(GetParam().state, image));
    int coloured = 0;
    for (const Rgba& pixel : image) {
        EXPECT_TRUE(pixel == GetParam().expected || pixel == transparent)
            << int{pixel.r} << "," << int{pixel.g} << "," << int{pixel.b} << "," << int{pixel.a};
        coloured += pixel == GetParam().expected;
    }
    EXPECT_GE(coloured, 40);  // a ring at least
}

INSTANTIATE_TEST_SUITE_P(States, StatusIconTest, testing::ValuesIn(stateCases),
                         [](const testing::TestParamInfo<StateCase>& tested) {
                             return std::string(tested.param.name);
                         });

// All connected is the ring and bar the icon always was, byte for byte.
TEST(StatusIconShapes, AllConnectedIsTheRingCrossedByTheBar) {
    Image image;
    ASSERT_NO_FATAL_FAILURE(decodeState(IconState::allConnected, image));
    int colouredCount = 0;
    for (int y = 0; y < iconSize; ++y) {
        for (int x = 0; x < iconSize; ++x) {
            const bool coloured = isColoured(x, y);
            colouredCount += coloured;
            const Rgba& pixel = image[std::size_t(y * iconSize + x)];
            const Rgba expected = coloured ? greenColor : transparent;
            EXPECT_TRUE(pixel == expected) << "pixel (" << x << ", " << y << ") is " << int{pixel.r} << ","
                                           << int{pixel.g} << "," << int{pixel.b} << "," << int{pixel.a};
        }
    }
    EXPECT_EQ(colouredCount, 64);
}

// The parts that tell the states apart, each seen at one pixel: the bar's
// end beyond the ring, the ring's upper right (the gap of "some"), its lower
// left, the strike across the ring's inside, and the corner beyond the
// ring, which none draws on.
TEST(StatusIconShapes, EachStateHasItsOwnParts) {
    struct Landmark {
        const char* part;
        int x, y;
        bool all, some, none, noServers;
    };
    const Landmark landmarks[] = {
        {"bar beyond the ring", 2, 8, true, true, false, false},  {"ring, upper right", 10, 4, true, false, true, true},
        {"ring, lower left", 4, 11, true, true, true, true},      {"strike, middle", 7, 7, false, false, true, false},
        {"strike, lower right", 9, 9, false, false, true, false}, {"beyond the ring", 3, 3, false, false, false, false},
    };
    Image all, some, none, noServers;
    ASSERT_NO_FATAL_FAILURE(decodeState(IconState::allConnected, all));
    ASSERT_NO_FATAL_FAILURE(decodeState(IconState::someConnected, some));
    ASSERT_NO_FATAL_FAILURE(decodeState(IconState::noneConnected, none));
    ASSERT_NO_FATAL_FAILURE(decodeState(IconState::noServers, noServers));
    for (const Landmark& mark : landmarks) {
        const std::size_t at = std::size_t(mark.y * iconSize + mark.x);
        EXPECT_EQ(all[at].a == 255, mark.all) << mark.part << ", all connected";
        EXPECT_EQ(some[at].a == 255, mark.some) << mark.part << ", some connected";
        EXPECT_EQ(none[at].a == 255, mark.none) << mark.part << ", none connected";
        EXPECT_EQ(noServers[at].a == 255, mark.noServers) << mark.part << ", no servers";
    }
}

// Lightness as people see it, from 0 (black) to 100 (white), of an sRGB
// colour, seen with full colour vision or, through the simulation of
// Machado, Oliveira and Fernandes (2009, severity 1), with deuteranopia, the
// commonest red-green colour blindness. A grey picture keeps only this.
enum class Vision { grey, deuteranopia };

double linear(std::uint8_t component) {
    const double c = component / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double lightness(Rgba color, Vision vision) {
    double r = linear(color.r), g = linear(color.g), b = linear(color.b);
    if (vision == Vision::deuteranopia) {
        const double r2 = 0.367322 * r + 0.860646 * g - 0.227968 * b;
        const double g2 = 0.280085 * r + 0.672501 * g + 0.047413 * b;
        const double b2 = -0.011820 * r + 0.042940 * g + 0.968881 * b;
        r = std::clamp(r2, 0.0, 1.0);
        g = std::clamp(g2, 0.0, 1.0);
        b = std::clamp(b2, 0.0, 1.0);
    }
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double f = y > 216.0 / 24389.0 ? std::cbrt(y) : (24389.0 / 27.0 * y + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

// The taskbars the icon is shown on: Windows' dark one and its light one.
constexpr Rgba darkTaskbar{32, 32, 32, 255};
constexpr Rgba lightTaskbar{243, 243, 243, 255};

// The pixels of two pictures of one size, each on `background`, whose
// lightness differs by at least `minimumDifference`.
int pixelsApart(const Image& first, const Image& second, Rgba background, Vision vision, double minimumDifference) {
    int apart = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const Rgba a = first[i].a == 0 ? background : first[i];
        const Rgba b = second[i].a == 0 ? background : second[i];
        apart += std::abs(lightness(a, vision) - lightness(b, vision)) >= minimumDifference;
    }
    return apart;
}

// Two states must differ without colour, in grey and to a deuteranope, on
// a dark and a light taskbar, at each size the tray asks for:
// - by at least 20 units of lightness at a pixel, over three times the 6
//   units that were all that parted "all connected" (green, 64) from "some"
//   (amber, 70) when they differed by colour alone; a difference that shows
//   at a glance at a pixel;
// - at 6 pixels or more at 16 pixels, and as many more as a larger icon has
//   pixels: a difference of fewer than that is a speck at this size.
constexpr double minimumLightnessDifference = 20.0;
constexpr int minimumPixelsAt16 = 6;

TEST(StatusIconShapes, TheStatesDifferInGreyAndToADeuteranopeAtEverySize) {
    const IconState states[] = {IconState::noServers, IconState::noneConnected, IconState::someConnected,
                                IconState::allConnected};
    for (const int size : statusIconSizes) {
        std::vector<Image> pictures;
        for (const IconState state : states) {
            const int one[] = {size};
            std::vector<IcoEntry> entries;
            const Bytes file = generateIconFile(state, one);
            ASSERT_NO_FATAL_FAILURE(icoEntries(file, entries));
            ASSERT_EQ(entries.size(), 1u);
            std::vector<Chunk> chunks;
            ASSERT_NO_FATAL_FAILURE(splitChunks(entries[0].png, chunks));
            Image image;
            ASSERT_NO_FATAL_FAILURE(decodePixels(chunks, image, size));
            pictures.push_back(std::move(image));
        }
        const int minimumPixels = minimumPixelsAt16 * size * size / (16 * 16);
        for (std::size_t a = 0; a < pictures.size(); ++a) {
            for (std::size_t b = a + 1; b < pictures.size(); ++b) {
                for (const Vision vision : {Vision::grey, Vision::deuteranopia}) {
                    for (const Rgba background : {darkTaskbar, lightTaskbar}) {
                        EXPECT_GE(pixelsApart(pictures[a], pictures[b], background, vision, minimumLightnessDifference),
                                  minimumPixels)
                            << size << " px, states " << a << " and " << b << ", "
                            << (vision == Vision::grey ? "grey" : "deuteranopia") << ", "
                            << (background == darkTaskbar ? "dark" : "light") << " taskbar";
                    }
                }
            }
        }
    }
}

// The measure above does not take colour for shape: the ring and bar in
// green and in amber, as the icon once told all and some apart, are not
// apart at a single pixel.
TEST(StatusIconShapes, ColourAloneIsNotEnoughForTheMeasure) {
    Image green;
    ASSERT_NO_FATAL_FAILURE(decodeState(IconState::allConnected, green));
    Image amber = green;
    for (Rgba& pixel : amber) {
        if (pixel.a != 0) pixel = amberColor;
    }
    for (const Vision vision : {Vision::grey, Vision::deuteranopia}) {
        EXPECT_EQ(pixelsApart(green, amber, lightTaskbar, vision, minimumLightnessDifference), 0);
        EXPECT_EQ(pixelsApart(green, amber, darkTaskbar, vision, minimumLightnessDifference), 0);
    }
}

// The program's icon file: an entry per size asked for, in order, and at 16
// pixels the very image the tray shows.
TEST(StatusIconFile, HoldsEachSizeAskedForAndTheTraysOwnImageAtSixteen) {
    const int sizes[] = {16, 20, 24, 32, 48, 256};
    const Bytes file = generateIconFile(IconState::allConnected, sizes);
    std::vector<IcoEntry> entries;
    ASSERT_NO_FATAL_FAILURE(icoEntries(file, entries));
    ASSERT_EQ(entries.size(), std::size(sizes));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].size, sizes[i]);
        std::vector<Chunk> chunks;
        ASSERT_NO_FATAL_FAILURE(splitChunks(entries[i].png, chunks));
        Image image;
        ASSERT_NO_FATAL_FAILURE(decodePixels(chunks, image, sizes[i]));
    }
    const Bytes tray = generateIcon(IconState::allConnected);
    std::vector<IcoEntry> trayEntries;
    ASSERT_NO_FATAL_FAILURE(icoEntries(tray, trayEntries));
    EXPECT_TRUE(std::ranges::equal(entries[0].png, trayEntries[0].png));
}

}  // namespace
}  // namespace tray
