#include <gtest/gtest.h>
#include <signal.h>

#include "platform/tcp.h"
#include "support/eventually.h"
#include "support/free_port.h"
#include "tray_fixture.h"

namespace tray::testing {
namespace {

using namespace std::chrono_literals;

// The tests on the real clock: about ten seconds of back-off each.
TEST_F(TrayTunnelTest, ADroppedTunnelIsReplacedAfterTheBackOff) {
    ASSERT_NO_FATAL_FAILURE(connectOneServer(realTimers()));
    const auto sessions = servers[0]->sessionPids();
    ASSERT_FALSE(sessions.empty());
    for (pid_t pid : sessions) kill(pid, SIGSTOP);  // the server stops answering

    ASSERT_TRUE(waitForStatus(0, 1, 10s));
    // The status shows the failed tunnel a moment before its monitor has read
    // the event and armed the back-off.
    EXPECT_TRUE(testsupport::eventually([&] { return tray->anyConnecting().reconnecting; }, 2s));
    for (pid_t pid : sessions) kill(pid, SIGCONT);  // and answers again

    // 9 to 11 seconds of back-off, then a new session.
    ASSERT_TRUE(testsupport::eventually([&] { return startedTunnels().size() >= 2; }, 30s));
    ASSERT_EQ(startedTunnels().size(), 2u);
    EXPECT_TRUE(waitForStatus(1, 1, 10s));
    EXPECT_EQ(startedTunnels()[0]->State(), tunnel::StateDisconnected);
    EXPECT_FALSE(tray->anyConnecting().reconnecting);
}

// A forwarded connection that fails leaves the session up; a drop of the
// session after it must still bring the tunnel back.
TEST_F(TrayTunnelTest, ADropAfterAFailedForwardedConnectionIsReplacedAfterTheBackOff) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    auto record = recordFor(*servers[0]);
    record.RemotePort = testsupport::freeLoopbackPort();  // nothing listens there
    store.save({record});
    makeTray(realTimers());
    tray->connectServer(0);
    ASSERT_TRUE(waitForStatus(1, 1));

    const int updates = layer.updates();
    {
        auto local = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(record.LocalPort), 5s);
        ASSERT_TRUE(local) << local.error().text();
        std::uint8_t byte[1];
        (void)(*local)->read(byte);  // ends when the tunnel gives the connection up
    }
    // The monitor has seen the failure once it updated the status for it.
    ASSERT_TRUE(testsupport::eventually([&] { return layer.updates() > updates; }, 10s));
    // Whatever the failure armed has run out against a tunnel that is up.
    ASSERT_TRUE(testsupport::eventually([&] { return !tray->anyConnecting().reconnecting; }, 15s));
    ASSERT_EQ(tray->status().connected, 1);

    const auto sessions = servers[0]->sessionPids();
    ASSERT_FALSE(sessions.empty());
    for (pid_t pid : sessions) kill(pid, SIGSTOP);
    ASSERT_TRUE(waitForStatus(0, 1, 10s));
    EXPECT_TRUE(testsupport::eventually([&] { return tray->anyConnecting().reconnecting; }, 2s));

    // A new session is served by a new process; the frozen one stays frozen.
    EXPECT_TRUE(testsupport::eventually([&] { return startedTunnels().size() >= 2; }, 30s));
    EXPECT_EQ(startedTunnels().size(), 2u);
    EXPECT_TRUE(waitForStatus(1, 1, 10s));
    for (pid_t pid : sessions) kill(pid, SIGCONT);
}

}  // namespace
}  // namespace tray::testing
