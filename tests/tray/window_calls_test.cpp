/*
 * Drives a tray through deletions, saves and bulk connects while tunnels run, start, wait to
 * reconnect or stop, and compares the tunnels left running with the stored list. Deletions and
 * saves reach the store first and the tray second, and the tray is told of a server by its index
 * in the list. Held starts and delayed Stops keep an operation under way for as long as a test
 * needs, and outcomes that another thread may bring about are polled. The record of starts goes on
 * from case to case, so tests count from the number begun before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "logic_fixture.h"
#include "support/eventually.h"
#include "tunnel_driver.h"

// What the configuration window asks of the tray from its own thread: none
// of it may wait for a tunnel's Stop, and deleting or saving one server must
// leave the others' tunnels alone.
namespace tray::testing {
namespace {

using namespace std::chrono_literals;
using tunnel::testing::TunnelDriver;

class WindowCallsTest : public TrayLogicTest {
protected:
    WindowCallsTest() {
        // Starts succeed from here on; a test that needs a refused connection sets an error
        // itself.
        failure = std::nullopt;
        // Nothing may come back by itself: what runs afterwards is what the
        // tray kept running.
        store.saveAutoEnable(false);
    }

    // The servers of the started tunnels that have not been stopped, sorted.
    std::vector<std::string> liveServers() {
        std::vector<std::string> live;
        for (const auto& started : startedTunnels()) {
            // Stop closes the channel before it waits for the tunnel's tasks, so a tunnel whose
            // Stop is still held no longer counts as live.
            if (!started->StateChannel().closed()) live.push_back(TunnelDriver::server(*started));
        }
        // Sorted so that the order of starting does not matter. Duplicates stay in, so two live
        // tunnels to one host fail a comparison that expects one.
        std::sort(live.begin(), live.end());
        return live;
    }

    std::shared_ptr<tunnel::Tunnel> liveTunnelOf(const std::string& host) {
        for (const auto& started : startedTunnels()) {
            if (!started->StateChannel().closed() && TunnelDriver::server(*started) == host) return started;
        }
        return nullptr;
    }

    // Hosts whose starts began after the first `skipped`.
    std::vector<std::string> hostsSince(std::size_t skipped) {
        const auto hosts = startedHosts();
        // The min keeps the first iterator within the list: with 2 hosts and 5 skipped the result
        // is empty.
        return {hosts.begin() + std::ptrdiff_t(std::min(skipped, hosts.size())), hosts.end()};
    }

    void saveHosts(const std::vector<std::string>& hosts) {
        std::vector<config::ServerConfig> records;
        for (const auto& host : hosts) records.push_back(server(host));
        store.save(records);
    }
};

// In the first case c.example moves from index 2 to 1 when b.example goes, and its tunnel must
// neither stop nor start again on the way.
TEST_F(WindowCallsTest, DeletingAServerEndsOnlyItsTunnelAndTheOthersRunOnUnderTheirNewIndices) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::vector<std::int64_t> running;
        std::int64_t deleted;
        std::vector<std::string> live;
    };
    const Case cases[] = {
        {"one between two running", {"a.example", "b.example", "c.example"}, {0, 2}, 1, {"a.example", "c.example"}},
        {"the only one running", {"a.example", "b.example"}, {0}, 0, {}},
        {"one before the only one running", {"a.example", "b.example"}, {1}, 0, {"b.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the tray also ends the tunnels of the case before, which the count of running
        // ones below relies on.
        makeTray();
        saveHosts(c.hosts);
        for (const std::int64_t index : c.running) tray->connectServer(index);
        ASSERT_EQ(tunnelsRunning(), c.running.size());
        // Taken after the connects, so whatever hostsSince(begun) returns was started by the
        // deletion or later.
        const std::size_t begun = startedHosts().size();

        std::vector<std::string> left = c.hosts;
        left.erase(left.begin() + c.deleted);
        saveHosts(left);
        // The index is the one the server had in the old list, although the store already holds
        // the shorter one.
        tray->serverDeleted(c.deleted);

        // Polled, since serverDeleted may return before the tunnel's Stop is through.
        EXPECT_TRUE(testsupport::eventually([&] { return liveServers() == c.live; }, 10s));
        EXPECT_TRUE(hostsSince(begun).empty()) << "a tunnel was started again";
        EXPECT_EQ(tray->status().connected, std::int64_t(c.live.size()));
        // Each one left is followed under its new index: its drop arms the
        // reconnect there, which a resume then tries with that index's host.
        for (std::size_t index = 0; index < left.size(); ++index) {
            const auto running = liveTunnelOf(left[index]);
            // A server that was never connected has no tunnel to drop, such as b.example in the
            // second case.
            if (!running) continue;
            SCOPED_TRACE(left[index]);
            // Dropped one at a time, so that the single host tried below can only belong to this
            // index.
            TunnelDriver::dropSession(*running);
            EXPECT_TRUE(testsupport::eventually([&] { return tray->anyConnecting().reconnecting; }, 10s));
            EXPECT_EQ(tryPendingReconnects(1), std::vector<std::string>{left[index]});
        }
    }
}

TEST_F(WindowCallsTest, APendingReconnectMovesDownWithItsServer) {
    failure = common::Error("tunnel: connect: ssh dial: connection refused");
    saveHosts({"a.example", "b.example", "c.example"});
    tray->connectServer(2);
    ASSERT_EQ(timers.armed(), 1u);
    saveHosts({"a.example", "c.example"});
    tray->serverDeleted(1);
    // Still pending, the one there is, and its expiry tries index 1, where
    // c.example is now.
    EXPECT_TRUE(tray->anyConnecting().reconnecting);
    // Neither lost nor armed a second time by the move.
    EXPECT_EQ(timers.armed(), 1u);

    // Cleared before the timer fires, so that the retry connects. Timer 0 is the one armed before
    // the deletion, and the retry is the second start after the refused one.
    failure = std::nullopt;
    ASSERT_TRUE(timers.fire(0));
    ASSERT_TRUE(waitForStarts(2));
    EXPECT_EQ(startedHosts().back(), "c.example");
    EXPECT_TRUE(testsupport::eventually([this] { return tray->status().connected == 1; }, 10s));
}

// The attempt may have read the list before the deletion or after it; either
// way what it brings back is never kept under an index that now holds
// another server.
TEST_F(WindowCallsTest, AnAttemptUnderWayAtADeletionNeverRecordsItsTunnelUnderAnotherServer) {
    struct Case {
        const char* name;
        std::int64_t attempted;
        std::int64_t deleted;
        std::vector<std::string> starts;
        std::vector<std::string> live;
    };
    // In the first case the held start for index 2 comes back when c.example is at index 1, so
    // that tunnel is given up and c.example started once more: two starts, one live tunnel. In the
    // last case index 0 is not touched by the deletion, and the first start is kept.
    const Case cases[] = {
        {"its server moves down one", 2, 1, {"c.example", "c.example"}, {"c.example"}},
        {"its server is deleted", 1, 1, {"b.example"}, {}},
        {"a later server is deleted", 0, 1, {"a.example"}, {"a.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeTray();
        const std::vector<std::string> hosts = {"a.example", "b.example", "c.example"};
        saveHosts(hosts);
        const std::size_t begun = startedHosts().size();
        holdStarts();
        std::jthread attempt([this, &c] { tray->connectServer(c.attempted); });
        // The attempt must be inside its start before the list changes, or there would be nothing
        // under way to put to the test.
        ASSERT_TRUE(waitForStarts(begun + 1));
        std::vector<std::string> left = hosts;
        left.erase(left.begin() + c.deleted);
        saveHosts(left);
        tray->serverDeleted(c.deleted);
        // Released before the join, because connectServer returns only after its start has ended.
        releaseStarts();
        attempt.join();

        EXPECT_EQ(hostsSince(begun), c.starts);
        EXPECT_TRUE(testsupport::eventually([&] { return liveServers() == c.live; }, 10s));
        EXPECT_EQ(tray->status().connected, std::int64_t(c.live.size()));
    }
}

TEST_F(WindowCallsTest, ConnectAllTellsHowManyAttemptsItBegan) {
    // Only a.example and c.example count; the record made with false and the one with an empty
    // host are passed over, which gives 2 of 4.
    store.save({server("a.example"), server("keyless.example", false), server(""), server("c.example")});
    EXPECT_EQ(tray->connectAllServers(), 2u);
    // The attempts go on after the call has returned, so the second call waits until both are
    // connected.
    ASSERT_TRUE(testsupport::eventually([this] { return tray->status().connected == 2; }, 10s));
    EXPECT_EQ(tray->connectAllServers(), 0u) << "every server is connected already";
    store.save({server("keyless.example", false), server("")});
    EXPECT_EQ(tray->connectAllServers(), 0u);
}

TEST_F(WindowCallsTest, ASaveWithOtherSettingsWinsOverAnAttemptOrAReconnectUnderWay) {
    struct Case {
        const char* name;
        std::function<void()> begin;
    };
    // Declared outside the cases because the thread has to outlive begin() and is joined in the
    // loop, after the starts are released.
    std::jthread attempt;
    const Case cases[] = {
        {"an attempt under way",
         [&] {
             const std::size_t begun = startedHosts().size();
             holdStarts();
             attempt = std::jthread([this] { tray->connectServer(0); });
             ASSERT_TRUE(waitForStarts(begun + 1));
         }},
        {"a reconnect pending",
         [&] {
             failure = common::Error("tunnel: connect: ssh dial: connection refused");
             tray->connectServer(0);
             ASSERT_TRUE(tray->anyConnecting().reconnecting);
             // The reconnect stays pending on its manual timer; only the start for the new
             // settings is to succeed.
             failure = std::nullopt;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeTray();
        saveHosts({"old.example"});
        // An ASSERT inside begin() leaves just the lambda, so its failure has to be caught here to
        // end the test.
        ASSERT_NO_FATAL_FAILURE(c.begin());
        saveHosts({"new.example"});
        tray->applySavedServer(0, true);
        // The start for old.example ends only now, after the new settings were applied, so it
        // succeeds late and its tunnel must not be kept.
        releaseStarts();
        if (attempt.joinable()) attempt.join();

        EXPECT_TRUE(
            testsupport::eventually([this] { return liveServers() == std::vector<std::string>{"new.example"}; }, 10s));
        EXPECT_EQ(tray->status().connected, 1);
        EXPECT_FALSE(tray->anyConnecting().reconnecting);
    }
}

TEST_F(WindowCallsTest, TheFooterIsReadWhileATunnelIsStopping) {
    struct Case {
        const char* name;
        std::function<void()> act;
        bool fromTheWindow;  // returns at once; the others may wait for the Stop
    };
    const Case cases[] = {
        {"disconnect all", [this] { tray->disconnectAllServers(); }, true},
        {"delete",
         [this] {
             store.save({});
             tray->serverDeleted(0);
         },
         true},
        {"reload", [this] { tray->reloadServers(); }, false},
        {"exit", [this] { tray->onExitClicked(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeTray();
        saveHosts({"a.example"});
        tray->connectServer(0);
        ASSERT_EQ(tunnelsRunning(), 1u);
        std::promise<void> release;
        // Set up before the action, as the task has to be running when Stop comes to wait for it.
        ASSERT_TRUE(TunnelDriver::delayStop(*startedTunnels().back(), release.get_future().share()));

        std::atomic<bool> returned{false};
        // On a thread of its own, since reload and exit may not return until the Stop is released
        // below.
        std::jthread caller([&] {
            c.act();
            returned = true;
        });
        if (c.fromTheWindow) {
            EXPECT_TRUE(testsupport::eventually([&] { return returned.load(); }, 10s))
                << "the window waited for the Stop";
        } else {
            // The footer is read once the tunnel is out of the table and its
            // Stop held, not before the caller got that far.
            EXPECT_TRUE(testsupport::eventually([&] { return tunnelsRunning() == 0; }, 10s));
        }
        // Run on another thread so that a blocked footer shows as a timeout instead of hanging the
        // test.
        auto footer = std::async(std::launch::async, [this] {
            (void)tray->anyConnecting();
            tray->updateStatus();
            return tray->status();
        });
        const bool answered = footer.wait_for(10s) == std::future_status::ready;
        // Not an ASSERT: leaving here would destroy the future and the caller, which both wait for
        // their threads while the Stop is still held.
        EXPECT_TRUE(answered) << "the footer waited for the Stop";
        release.set_value();
        caller.join();
        // An answer given in time was read with the Stop still held, so the tunnel must leave the
        // count before its Stop ends.
        EXPECT_EQ(footer.get().connected, 0);
    }
}

}  // namespace
}  // namespace tray::testing
