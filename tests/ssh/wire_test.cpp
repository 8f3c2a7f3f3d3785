/*
 * Checks the SSH wire encoding from both sides: values put together by the writer are read back,
 * and hand-made bytes that are cut short, left over or not minimal must be refused by the reader.
 * The reader moves through the data in order and keeps its first error.
 */
#include <gtest/gtest.h>

#include "ssh/wire/reader.h"
#include "ssh/wire/writer.h"

namespace ssh::wire {
namespace {

// Takes ints so that numbers and character literals mix in one list; each must fit a byte.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(std::uint8_t(v));
    return out;
}

TEST(WireReader, ReadsTheBasicTypes) {
    const Bytes data = Writer()
                           .byte(7)
                           .boolean(true)
                           .uint32(0xDEADBEEF)
                           .uint64(1ull << 40)
                           .string("abc")
                           .nameList({"a", "bc"})
                           .nameList({})
                           .bytes();
    // The data carries no type marks, so the reads must follow the order of the writes.
    Reader r(data);
    EXPECT_EQ(r.byte(), 7);
    EXPECT_EQ(r.boolean(), true);
    EXPECT_EQ(r.uint32(), 0xDEADBEEFu);
    EXPECT_EQ(r.uint64(), 1ull << 40);
    EXPECT_EQ(r.text(), "abc");
    EXPECT_EQ(r.nameList(), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(r.nameList(), std::vector<std::string>{});
    EXPECT_TRUE(r.expectEnd());
}

TEST(WireReader, RefusesWhatDoesNotFit) {
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"string longer than the data", bytes({0, 0, 0, 5, 'a', 'b'})},
        {"absurd length, nothing allocated", bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
        {"cut inside the length", bytes({0, 0, 1})},
        {"nothing at all", {}},
    };
    for (const auto& c : cases) {
        Reader r(c.data);
        EXPECT_FALSE(r.string()) << c.what;
        EXPECT_FALSE(r.ok()) << c.what;
    }
}

TEST(WireReader, FirstErrorSticks) {
    // The length claims 9 bytes but only 6 follow.
    const Bytes data = bytes({0, 0, 0, 9, 1, 0, 0, 0, 1, 'x'});
    Reader r(data);
    auto first = r.string();
    ASSERT_FALSE(first);
    // The bytes that follow would parse, but the reader stays failed.
    auto next = r.byte();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().text(), first.error().text());
    EXPECT_FALSE(r.expectEnd());
}

TEST(WireReader, TrailingBytesAreRefused) {
    const Bytes data = bytes({1, 2});
    Reader r(data);
    ASSERT_TRUE(r.byte());
    auto end = r.expectEnd();
    ASSERT_FALSE(end);
    // Two bytes less the one read leaves 1.
    EXPECT_EQ(end.error().text(), "ssh: 1 trailing bytes");
}

TEST(WireMpint, EncodingFollowsRfc4251) {
    const struct {
        Bytes magnitude;
        Bytes encoded;
    } cases[] = {
        {{}, bytes({0, 0, 0, 0})},
        {bytes({0, 0}), bytes({0, 0, 0, 0})},
        {bytes({0x7F}), bytes({0, 0, 0, 1, 0x7F})},
        {bytes({0x80}), bytes({0, 0, 0, 2, 0, 0x80})},
        {bytes({0, 0, 0x09, 0xA3}), bytes({0, 0, 0, 2, 0x09, 0xA3})},
    };
    // Leading zeros are dropped, and a zero byte goes in front when the top bit is set: 0x80
    // becomes 0, 0x80 with length 2, since alone it would read as negative.
    for (const auto& c : cases) {
        EXPECT_EQ(Writer().mpint(c.magnitude).bytes(), c.encoded);
        Reader r(c.encoded);
        auto back = r.mpint();
        ASSERT_TRUE(back);
        EXPECT_TRUE(r.expectEnd());
    }
}

TEST(WireMpint, NonMinimalAndNegativeAreRefused) {
    // In turn: a negative number, a zero byte that 0x7F does not need, and a zero that should have
    // length 0.
    for (const Bytes& encoded : {bytes({0, 0, 0, 1, 0x80}), bytes({0, 0, 0, 2, 0, 0x7F}), bytes({0, 0, 0, 1, 0})}) {
        Reader r(encoded);
        EXPECT_FALSE(r.mpint());
    }
}

}  // namespace
}  // namespace ssh::wire
