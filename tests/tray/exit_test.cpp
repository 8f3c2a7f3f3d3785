/*
 * Shuts the tray down at two awkward moments: while ten tunnels wait on frozen server sessions,
 * and while a start has finished but is still held back. Both cases call onExiting and then
 * cancelAndStopAll, and afterwards expect no running tunnel and a disconnected state on those that
 * were started. The first freezes processes with signals; the second orders its two threads with
 * promises, so it needs no sleep.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "tray_fixture.h"
#include "watchdog.h"

namespace tray::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TrayTunnelTest, ExitStopsTenTunnelsToServersThatStoppedAnswering) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    std::vector<config::ServerConfig> records;
    for (int i = 0; i < 10; ++i) records.push_back(recordFor(*servers[std::size_t(i % 2)]));
    store.save(records);
    keepAliveTimeout = 5s;  // the standard limit: a probe in flight is not cut short
    makeTray();
    // Ten handshakes at once may outlast a start's time limit on a busy
    // machine; a start that failed is asked for again, as Restart would.
    for (int round = 0; round < 3 && tray->status().connected < 10; ++round) {
        tray->connectAllServers();
        ASSERT_TRUE(waitForQuietStarts());
    }
    ASSERT_TRUE(waitForStatus(10, 10));

    std::vector<pid_t> sessions;
    for (const auto& server : servers) {
        for (pid_t pid : server->sessionPids()) sessions.push_back(pid);
    }
    // SIGSTOP leaves the sockets open, so the tunnels meet silence rather than a closed
    // connection.
    for (pid_t pid : sessions) kill(pid, SIGSTOP);
    std::this_thread::sleep_for(500ms);  // probes are now waiting for answers that will not come

    const auto began = std::chrono::steady_clock::now();
    {
        Watchdog watchdog(40s, "stopping ten tunnels");
        tray->onExiting();
        tray->cancelAndStopAll();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::fprintf(stderr, "stopping ten tunnels took %lld ms\n", static_cast<long long>(took.count()));

    EXPECT_EQ(tunnelsRunning(), 0u);
    for (const auto& started : startedTunnels()) EXPECT_EQ(started->State(), tunnel::StateDisconnected);
    EXPECT_EQ(tray->status().connected, 0);
    // A stopped process acts on most signals only once it is continued, so the sessions are woken
    // before the fixture goes away.
    for (pid_t pid : sessions) kill(pid, SIGCONT);
}

TEST_F(TrayTunnelTest, AStartThatEndsAfterExitBeganIsStoppedNotRecorded) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    store.save({recordFor(*servers[0])});
    std::promise<void> startReturned;
    std::promise<void> exitDone;
    std::shared_future<void> exitDoneSignal = exitDone.get_future().share();
    // The hook blocks until exitDone is set, so both exit calls complete while the start is still
    // under way.
    afterStart = [&] {
        startReturned.set_value();
        exitDoneSignal.wait();
    };
    makeTray();
    std::thread attempt([this] { tray->connectServer(0); });
    ASSERT_EQ(startReturned.get_future().wait_for(30s), std::future_status::ready);
    tray->onExiting();
    tray->cancelAndStopAll();
    // This has to come before the join, which would otherwise wait on a start that is itself
    // waiting for this signal.
    exitDone.set_value();
    attempt.join();

    EXPECT_EQ(tunnelsRunning(), 0u);
    ASSERT_EQ(startedTunnels().size(), 1u);
    EXPECT_EQ(startedTunnels()[0]->State(), tunnel::StateDisconnected);
}

}  // namespace
}  // namespace tray::testing
