#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "logic_fixture.h"
#include "support/eventually.h"
#include "tunnel_driver.h"

// What a resume from sleep or a change of the network leads to, with timers
// that expire on request.
namespace tray::testing {
namespace {

using namespace std::chrono_literals;

class WakeTest : public TrayLogicTest {
protected:
    // Waits (at most ten seconds) until `count` timers have been started.
    bool waitForTimers(std::size_t count) {
        return testsupport::eventually([&] { return timers.started() >= count; }, 10s);
    }

    // Servers a and b, both failing, each waiting on the longest back-off.
    void twoServersOnTheLongestBackoff() {
        store.save({server("a.example"), server("b.example")});
        store.saveAutoEnable(false);
        tray->connectServer(0);
        tray->connectServer(1);
        // 10, 20, 40, 80, 160 and then 300 seconds.
        for (int round = 0; round < 5; ++round) {
            const std::size_t started = timers.started();
            ASSERT_TRUE(timers.fire(started - 2));
            ASSERT_TRUE(timers.fire(started - 1));
            ASSERT_TRUE(waitForTimers(started + 2));
        }
        ASSERT_EQ(timers.armed(), 2u);
        ASSERT_EQ(timers.delay(timers.started() - 1), 300s);
        ASSERT_EQ(timers.delay(timers.started() - 2), 300s);
        ASSERT_EQ(startedHosts().size(), 12u);
    }
};

TEST_F(WakeTest, AResumeTriesEveryPendingServerAtOnceWithItsBackoffStartedOver) {
    ASSERT_NO_FATAL_FAILURE(twoServersOnTheLongestBackoff());
    const std::size_t before = timers.started();

    tray->onResumeOrNetworkChange();
    ASSERT_EQ(timers.started(), before + 1);
    EXPECT_EQ(timers.delay(before), wakeGatherTime);
    EXPECT_EQ(startedHosts().size(), 12u) << "nothing is tried while the burst is gathered";

    ASSERT_TRUE(timers.fire(before));
    ASSERT_TRUE(waitForStarts(14));
    ASSERT_TRUE(waitForTimers(before + 3));
    // The 300 s timers were stopped; the failed attempts start the back-off
    // from ten seconds again.
    EXPECT_EQ(timers.armed(), 2u);
    EXPECT_EQ(timers.delay(before + 1), 10s);
    EXPECT_EQ(timers.delay(before + 2), 10s);
    auto hosts = startedHosts();
    std::sort(hosts.begin() + 12, hosts.end());
    EXPECT_EQ(hosts[12], "a.example");
    EXPECT_EQ(hosts[13], "b.example");
}

TEST_F(WakeTest, AServerBackAfterAResumeIsConnectedAndConnectedOnesAreProbedAtOnce) {
    store.save({server("up.example"), server("down.example")});
    store.saveAutoEnable(false);
    failure.reset();
    tray->connectServer(0);
    failure = common::Error("tunnel: connect: ssh dial: connection refused");
    tray->connectServer(1);
    ASSERT_EQ(timers.armed(), 1u);
    const auto up = startedTunnels().at(0);
    EXPECT_FALSE(tunnel::testing::TunnelDriver::probeAsked(*up));

    failure.reset();  // the server is back
    tray->onResumeOrNetworkChange();
    ASSERT_TRUE(timers.fire(timers.started() - 1));
    ASSERT_TRUE(waitForStarts(3));
    EXPECT_TRUE(testsupport::eventually([&] { return tray->status().connected >= 2; }, 10s));
    EXPECT_EQ(tray->status().connected, 2);
    EXPECT_TRUE(tunnel::testing::TunnelDriver::probeAsked(*up));
    EXPECT_FALSE(tray->anyConnecting().reconnecting);
    EXPECT_EQ(timers.armed(), 0u);
}

TEST_F(WakeTest, ABurstOfNotificationsCausesOneRound) {
    ASSERT_NO_FATAL_FAILURE(twoServersOnTheLongestBackoff());
    const std::size_t before = timers.started();
    for (int i = 0; i < 10; ++i) tray->onResumeOrNetworkChange();
    ASSERT_EQ(timers.started(), before + 1);
    ASSERT_TRUE(timers.fire(before));
    ASSERT_TRUE(waitForStarts(14));
    ASSERT_TRUE(waitForTimers(before + 3));

    // A notification after the round is the start of another burst.
    tray->onResumeOrNetworkChange();
    EXPECT_EQ(timers.started(), before + 4);

    // The round was begun by the fire above; the tray's end waits for every
    // attempt it started, so none can come after the count.
    tray.reset();
    EXPECT_EQ(startedHosts().size(), 14u);
}

TEST_F(WakeTest, NothingHappensOnceExitBegan) {
    ASSERT_NO_FATAL_FAILURE(twoServersOnTheLongestBackoff());
    const std::size_t before = timers.started();
    // A burst gathered before the exit that ends after it.
    tray->onResumeOrNetworkChange();
    ASSERT_EQ(timers.started(), before + 1);
    tray->onExitClicked();
    (void)timers.fire(before);
    tray->onResumeOrNetworkChange();
    EXPECT_EQ(timers.started(), before + 1);
    EXPECT_EQ(tunnelsRunning(), 0u);
    // The tray's end waits for every attempt the fire above could have begun.
    tray.reset();
    EXPECT_EQ(startedHosts().size(), 12u);
}

}  // namespace
}  // namespace tray::testing
