#include <gtest/gtest.h>

#include "ssh/transport/buffer_pool.h"

namespace ssh::transport {
namespace {

wire::Bytes bufferWithRoom(std::size_t capacity, std::uint8_t fill) {
    wire::Bytes buffer;
    buffer.reserve(capacity);
    buffer.assign(capacity / 2, fill);
    return buffer;
}

TEST(BufferPool, HandsBackTheLastBufferGivenFirst) {
    BufferPool pool(1024 * 1024);
    EXPECT_EQ(pool.take().capacity(), 0u) << "nothing given yet";
    pool.give(bufferWithRoom(1000, 1));
    pool.give(bufferWithRoom(2000, 2));
    const wire::Bytes last = pool.take();
    EXPECT_GE(last.capacity(), 2000u);
    // A reused buffer keeps its size and contents for the next filling to overwrite.
    EXPECT_EQ(last, wire::Bytes(1000, 2));
    EXPECT_GE(pool.take().capacity(), 1000u);
    EXPECT_EQ(pool.take().capacity(), 0u);
}

// However much is handed back after a burst, the pool keeps no more than
// its bound, so memory held after a bulk transfer stays small.
TEST(BufferPool, KeepsNoMoreThanItsBound) {
    BufferPool pool(10000);
    for (int i = 0; i < 10; ++i) pool.give(bufferWithRoom(3000, 0));
    pool.give(wire::Bytes());  // nothing to keep
    std::size_t kept = 0, bytes = 0;
    for (wire::Bytes taken = pool.take(); taken.capacity() > 0 && kept < 100; taken = pool.take()) {
        ++kept;
        bytes += taken.capacity();
    }
    EXPECT_EQ(kept, 3u);
    EXPECT_LE(bytes, 10000u);
}

}  // namespace
}  // namespace ssh::transport
