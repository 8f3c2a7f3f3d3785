#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "logic_fixture.h"
#include "tunnel_driver.h"

// What the monitor makes of a tunnel's events. The tunnel is driven, not
// connected, so any order of events can be played against the manual timers.
namespace tray::testing {
namespace {

using namespace std::chrono_literals;
using MonitorTest = TrayLogicTest;
using tunnel::testing::TunnelDriver;

enum class Step {
    connectionFails,  // a forwarded connection fails; the session stays up
    sessionDrops,     // the session itself is lost
    reconnectsDue,    // every armed reconnect runs out
};

TEST_F(MonitorTest, ALostSessionArmsTheFirstBackOffWhateverConnectionsFailedBefore) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool armed;
    };
    using enum Step;
    const Case cases[] = {
        {"session lost", {sessionDrops}, true},
        {"a connection failed and time passed, then the session was lost",
         {connectionFails, reconnectsDue, sessionDrops},
         true},
        {"connections failed again and again, then the session was lost",
         {connectionFails, reconnectsDue, connectionFails, connectionFails, reconnectsDue, connectionFails,
          reconnectsDue, sessionDrops},
         true},
        {"session lost, then its connections failed", {sessionDrops, connectionFails, connectionFails}, true},
        // Nothing to reconnect; an attempt would only count up the back-off.
        {"connections failed, the session stays up", {connectionFails, connectionFails}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeTray();
        store.save({server("a.example")});
        failure.reset();
        const std::size_t timersBefore = timers.started();
        // One update from the start itself, one for the monitor's first event.
        int updates = layer.updates() + 2;
        tray->connectServer(0);
        ASSERT_FALSE(startedTunnels().empty());
        const auto tunnel = startedTunnels().back();
        ASSERT_TRUE(waitForUpdates(updates));

        for (Step step : c.steps) {
            if (step == reconnectsDue) {
                bool fired = false;
                for (std::size_t timer = timersBefore; timer < timers.started(); ++timer) fired |= timers.fire(timer);
                // Room for the attempt it began, which finds the tunnel up.
                if (fired) std::this_thread::sleep_for(100ms);
                continue;
            }
            if (step == connectionFails)
                TunnelDriver::failConnection(*tunnel);
            else
                TunnelDriver::dropSession(*tunnel);
            ASSERT_TRUE(waitForUpdates(++updates));
        }

        ASSERT_EQ(startedTunnels().back(), tunnel) << "the tunnel was replaced while it was up";
        EXPECT_EQ(tray->anyConnecting().reconnecting, c.armed);
        // The reconnect, and the minute after which the drop is notified.
        EXPECT_EQ(timers.armed(), c.armed ? 2u : 0u);
        if (c.armed && timers.armed() == 2) {
            // Failed connections counted no attempt: the first delay, not a doubled one.
            EXPECT_EQ(timers.started(), timersBefore + 2);
            EXPECT_GE(timers.delay(timersBefore), 9s);
            EXPECT_LT(timers.delay(timersBefore), 11s);
            EXPECT_EQ(timers.delay(timersBefore + 1), downNotificationDelay);
        }
    }
}

}  // namespace
}  // namespace tray::testing
