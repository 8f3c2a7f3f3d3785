/*
 * Checks that a click is handed over only to a receiver waiting at that moment and is otherwise
 * dropped, never queued. A test cannot see when a receiver thread has begun to wait, so most
 * repeat the offer until it is taken, then join the thread before reading what it recorded.
 */
#include "common/click_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace common {
namespace {

using namespace std::chrono_literals;

// Offers until a receiver takes the click; bounded in time.
bool offerUntilTaken(ClickChannel& channel) {
    // Refused offers leave nothing behind, so however many tries are needed, just one click is
    // delivered.
    return testsupport::eventually([&] { return channel.offer(); }, 10s, 1ms);
}

TEST(ClickChannel, OfferWithoutAWaitingReceiverIsDropped) {
    ClickChannel channel;
    EXPECT_FALSE(channel.offer());
    EXPECT_FALSE(channel.receiveFor(20ms)) << "a dropped click must not be delivered later";
}

TEST(ClickChannel, WaitingReceiverGetsTheClick) {
    ClickChannel channel;
    std::atomic<bool> got{false};
    std::jthread receiver([&] { got = channel.receiveFor(10s); });
    EXPECT_TRUE(offerUntilTaken(channel));
    receiver.join();
    EXPECT_TRUE(got);
}

TEST(ClickChannel, OneClickReachesOneOfSeveralReceivers) {
    ClickChannel channel;
    std::atomic<int> clicks{0};
    std::vector<std::jthread> receivers;
    for (int i = 0; i < 3; ++i) {
        receivers.emplace_back([&] {
            if (channel.receiveFor(2s)) ++clicks;
        });
    }
    ASSERT_TRUE(offerUntilTaken(channel));
    receivers.clear();  // joins; the others time out
    EXPECT_EQ(clicks, 1);
}

TEST(ClickChannel, OffersNeverBlockWhileTheListenerIsBusy) {
    ClickChannel channel;
    std::atomic<int> handled{0};
    std::jthread listener([&] {
        while (channel.receive()) {
            ++handled;
            std::this_thread::sleep_for(50ms);  // a slow handler
        }
    });
    ASSERT_TRUE(offerUntilTaken(channel));
    // Counts the click taken just above.
    int accepted = 1;
    for (int i = 0; i < 1000; ++i) accepted += channel.offer() ? 1 : 0;
    // Makes receive() return false, which ends the listener's loop; without it the join would not
    // return.
    channel.close();
    listener.join();
    // A click accepted just before close() must still be handled, or this count would fall short.
    EXPECT_EQ(handled, accepted);
    EXPECT_LT(accepted, 1000) << "clicks while the handler runs are dropped, not queued";
}

TEST(ClickChannel, CloseWakesReceivers) {
    ClickChannel channel;
    // Starts as true, so that only a receive() that returned false can satisfy the check below.
    std::atomic<bool> got{true};
    std::jthread receiver([&] { got = channel.receive(); });
    std::this_thread::sleep_for(20ms);  // room for the receiver to begin its wait
    channel.close();
    receiver.join();
    EXPECT_FALSE(got);
    EXPECT_FALSE(channel.offer());
}

}  // namespace
}  // namespace common
