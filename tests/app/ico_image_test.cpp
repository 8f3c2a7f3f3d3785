// Which image of the status icon's file the notification area gets: the one
// of the size it asks for at its scale, the next larger when there is none.
#include "app/ico_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tray/icon.h"

namespace apptest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The width of the entry whose image `image` is, found by its place.
int widthOfImage(const Bytes& ico, std::span<const std::uint8_t> image) {
    const std::size_t count = ico[4];
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t entry = 6 + 16 * index;
        const std::size_t offset =
            ico[entry + 12] | std::size_t(ico[entry + 13]) << 8 | std::size_t(ico[entry + 14]) << 16;
        if (image.data() == ico.data() + offset) return ico[entry] == 0 ? 256 : ico[entry];
    }
    return -1;
}

TEST(IcoImage, TheSizeAskedForElseTheNextLargerElseTheLargest) {
    const Bytes status = tray::generateIcon(tray::IconState::someConnected);
    const int withLargest[] = {16, 32, 256};
    const Bytes program = tray::generateIconFile(tray::IconState::allConnected, withLargest);
    struct Case {
        const Bytes& ico;
        int asked;
        int shown;
    };
    const Case cases[] = {
        {status, 16, 16}, {status, 20, 20},  {status, 24, 24},  {status, 32, 32},   {status, 30, 32},
        {status, 12, 16}, {status, 100, 64}, {program, 20, 32}, {program, 48, 256}, {program, 300, 256},
    };
    for (const Case& c : cases) {
        const auto image = app::icoImageFor(c.ico, c.asked);
        ASSERT_FALSE(image.empty()) << c.asked;
        EXPECT_EQ(widthOfImage(c.ico, image), c.shown) << c.asked;
    }
}

TEST(IcoImage, NothingFromAFileThatIsNotAWholeIcoFile) {
    const Bytes whole = tray::generateIcon(tray::IconState::allConnected);
    Bytes notIcon = whole;
    notIcon[2] = 2;                                             // a cursor file
    Bytes cutDirectory(whole.begin(), whole.begin() + 6 + 16);  // nine entries claimed, one there
    Bytes cutImage(whole.begin(), whole.end() - 1);             // the last image one byte short
    EXPECT_TRUE(app::icoImageFor({}, 16).empty());
    EXPECT_TRUE(app::icoImageFor(notIcon, 16).empty());
    EXPECT_TRUE(app::icoImageFor(cutDirectory, 16).empty());
    EXPECT_TRUE(app::icoImageFor(cutImage, 64).empty());
    EXPECT_FALSE(app::icoImageFor(cutImage, 16).empty());
}

}  // namespace
}  // namespace apptest
