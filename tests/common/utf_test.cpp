#include "common/utf.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
    const std::string texts[] = {
        "",
        "Tarnovale - 2/3 connected",
        "\xc3\xa9t\xc3\xa9",             // two-byte sequences
        "\xe2\x82\xac 100",              // euro sign, three bytes
        "\xf0\x9f\x94\x91 key",          // U+1F511, a surrogate pair in UTF-16
        "\xef\xbf\xbf\xf4\x8f\xbf\xbf",  // U+FFFF and U+10FFFF
    };
    for (const auto& text : texts) EXPECT_EQ(toUtf8(toUtf16(text)), text);
    EXPECT_EQ(toUtf16("\xf0\x9f\x94\x91"), (std::u16string{0xD83D, 0xDD11}));
    EXPECT_EQ(toUtf16("\xe2\x82\xac"), std::u16string{0x20AC});
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\xff", u"\uFFFD"},
        {"a\x80"
         "b",
         u"a\uFFFDb"},
        {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xe2\x82", u"\uFFFD\uFFFD"},                      // cut short
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(toUtf16(c.utf8), c.utf16);

    EXPECT_EQ(toUtf8(std::u16string{0xD800}), "\xef\xbf\xbd");
    EXPECT_EQ(toUtf8(std::u16string{0xDC00, u'x'}), "\xef\xbf\xbdx");
}

}  // namespace
}  // namespace common
