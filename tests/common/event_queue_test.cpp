#include "common/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(EventQueue, SeveralProducersKeepTheirOwnOrder) {
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    EventQueue<std::pair<int, int>> queue(16);
    std::vector<std::jthread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < perProducer; ++i) ASSERT_TRUE(queue.send({p, i}, 10s));
        });
    }
    std::vector<int> next(producers, 0);
    for (int received = 0; received < producers * perProducer; ++received) {
        auto item = queue.receiveFor(10s);
        ASSERT_TRUE(item.has_value()) << "after " << received << " items";
        EXPECT_EQ(item->second, next[item->first]++) << "producer " << item->first;
    }
    EXPECT_EQ(next, std::vector<int>(producers, perProducer));
}

TEST(EventQueue, FullQueueDropsAfterWaitingAndKeepsWhatItHas) {
    EventQueue<int> queue(16);
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(queue.send(i, 0ms));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.send(16, 200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms) << "the sender must wait for room first";

    queue.close();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(queue.receive(), i);
    EXPECT_EQ(queue.receive(), std::nullopt) << "end of stream after the drain";
}

TEST(EventQueue, WaitingSenderGetsInOnceTheConsumerTakesOne) {
    EventQueue<int> queue(1);
    ASSERT_TRUE(queue.send(1, 0ms));
    std::atomic<bool> sent{false};
    std::jthread sender([&] { sent = queue.send(2, 10s); });
    EXPECT_EQ(queue.receive(), 1);
    EXPECT_EQ(queue.receiveFor(10s), 2);
    sender.join();
    EXPECT_TRUE(sent);
}

TEST(EventQueue, CloseWakesAWaitingSenderWhichDropsItsItem) {
    EventQueue<int> queue(1);
    ASSERT_TRUE(queue.send(1, 0ms));
    std::atomic<int> outcome{-1};
    std::jthread sender([&] { outcome = queue.send(2, 60s) ? 1 : 0; });
    // Give the sender time to block; the outcome is the same if it has not yet.
    std::this_thread::sleep_for(50ms);
    queue.close();
    sender.join();
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(queue.receive(), 1);
    EXPECT_EQ(queue.receive(), std::nullopt);
}

TEST(EventQueue, SendAfterCloseIsDroppedAtOnce) {
    EventQueue<int> queue(4);
    queue.close();
    EXPECT_FALSE(queue.send(1, 60s));  // returns at once, or the test times out
    EXPECT_EQ(queue.receive(), std::nullopt);
}

TEST(EventQueue, CloseWakesAWaitingConsumer) {
    EventQueue<int> queue(4);
    std::optional<int> seen = 0;
    std::jthread consumer([&] { seen = queue.receive(); });
    std::this_thread::sleep_for(20ms);  // room for the consumer to begin its wait
    queue.close();
    consumer.join();
    EXPECT_EQ(seen, std::nullopt);
}

TEST(EventQueue, ReceiveForGivesUpWhenNothingArrives) {
    EventQueue<int> queue(4);
    EXPECT_EQ(queue.receiveFor(20ms), std::nullopt);
    EXPECT_FALSE(queue.closed());
}

}  // namespace
}  // namespace common
