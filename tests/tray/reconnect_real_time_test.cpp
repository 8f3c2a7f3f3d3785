#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tray_fixture.h"

namespace tray::testing {
namespace {

using namespace std::chrono_literals;

// The one test on the real clock: about ten seconds of back-off.
TEST_F(TrayTunnelTest, ADroppedTunnelIsReplacedAfterTheBackOff) {
    ASSERT_NO_FATAL_FAILURE(connectOneServer(realTimers()));
    const auto sessions = servers[0]->sessionPids();
    ASSERT_FALSE(sessions.empty());
    for (pid_t pid : sessions) kill(pid, SIGSTOP);  // the server stops answering

    ASSERT_TRUE(waitForStatus(0, 1, 10s));
    // The status shows the failed tunnel a moment before its monitor has read
    // the event and armed the back-off.
    for (int i = 0; i < 100 && !tray->reconnecting(0); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(tray->reconnecting(0));
    for (pid_t pid : sessions) kill(pid, SIGCONT);  // and answers again

    // 9 to 11 seconds of back-off, then a new session.
    for (int i = 0; i < 1000 && startedTunnels().size() < 2; ++i) std::this_thread::sleep_for(30ms);
    ASSERT_EQ(startedTunnels().size(), 2u);
    EXPECT_TRUE(waitForStatus(1, 1, 10s));
    EXPECT_EQ(startedTunnels()[0]->State(), tunnel::StateDisconnected);
    EXPECT_FALSE(tray->reconnecting(0));
}

}  // namespace
}  // namespace tray::testing
