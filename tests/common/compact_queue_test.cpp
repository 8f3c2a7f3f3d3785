#include "common/compact_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace common {
namespace {

TEST(CompactQueue, HoldsNoMemoryUntilUsedAndLittleOnceEmptyAgain) {
    CompactQueue<std::vector<int>> queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.capacity(), 0u);

    queue.push_back({1});
    queue.pop_front();
    EXPECT_TRUE(queue.empty());
    EXPECT_LE(queue.capacity(), 8u) << "a queue that held one element keeps room for a few";

    for (int i = 0; i < 1000; ++i) queue.push_back({i});
    for (int i = 0; i < 1000; ++i) queue.pop_front();
    EXPECT_EQ(queue.capacity(), 0u) << "the room of a burst goes once the queue has emptied";
}

TEST(CompactQueue, AnElementLetsGoOfWhatItOwnsWhenItLeaves) {
    CompactQueue<std::shared_ptr<int>> queue;
    const auto first = std::make_shared<int>(1);
    queue.push_back(std::shared_ptr<int>(first));
    queue.push_back(std::make_shared<int>(2));
    queue.pop_front();
    EXPECT_EQ(first.use_count(), 1) << "the queue still owned the element it had let go";
    EXPECT_EQ(*queue.front(), 2);
}

// Random pushes and pops against std::deque: the same front, back and
// elements in the same order after every step, through compactions and
// growth alike.
TEST(CompactQueue, KeepsTheOrderOfADequeThroughAnyMixOfPushesAndPops) {
    std::mt19937 random(25);
    for (const int pushesInTen : {3, 5, 7}) {
        CompactQueue<int> queue;
        std::deque<int> expected;
        for (int step = 0; step < 5000; ++step) {
            if (expected.empty() || int(random() % 10) < pushesInTen) {
                queue.push_back(int(step));
                expected.push_back(step);
            } else {
                queue.pop_front();
                expected.pop_front();
            }
            ASSERT_EQ(queue.empty(), expected.empty()) << "step " << step;
            if (expected.empty()) continue;
            ASSERT_EQ(queue.front(), expected.front()) << "step " << step;
            ASSERT_EQ(queue.back(), expected.back()) << "step " << step;
            if (step % 97 == 0) {
                ASSERT_EQ(std::deque<int>(queue.begin(), queue.end()), expected) << "step " << step;
            }
        }
    }
}

// Counts the moves the queue makes of its elements.
struct Counted {
    static inline long moves = 0;
    Counted() = default;
    Counted(Counted&&) noexcept { ++moves; }
    Counted& operator=(Counted&&) noexcept {
        ++moves;
        return *this;
    }
};

TEST(CompactQueue, ALongQueueThatMovesOnMovesEachElementABoundedNumberOfTimes) {
    CompactQueue<Counted> queue;
    constexpr int held = 1000;
    constexpr int passing = 100'000;
    for (int i = 0; i < held; ++i) queue.push_back(Counted());
    Counted::moves = 0;
    for (int i = 0; i < passing; ++i) {
        queue.pop_front();
        queue.push_back(Counted());
    }
    // Each element: moved in, moved over when it dies, and moved down at a
    // compaction now and then; a queue that compacted at every push would
    // move the whole queue each time.
    EXPECT_LT(Counted::moves, 6L * passing);
}

}  // namespace
}  // namespace common
