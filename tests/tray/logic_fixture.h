#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manual_timer.h"
#include "recording_tray_layer.h"
#include "test_store.h"
#include "tray/tray.h"

namespace tray::testing {

// A tray over a store of its own, with timers that expire on request and a
// tunnel starter that never reaches a network: every start fails with
// `failure`, or hands over a driven tunnel when there is none, after
// waiting while `holdStarts` is set.
class TrayLogicTest : public ::testing::Test {
protected:
    TrayLogicTest();
    ~TrayLogicTest() override;

    // A new tray in place of the one there is, over the same store, timers
    // and starter.
    void makeTray();

    // A server record with a key (unless `withKey` is false) and a public key.
    static config::ServerConfig server(const std::string& host, bool withKey = true);

    // Hosts handed to the starter so far, in order.
    std::vector<std::string> startedHosts();
    // What each start was asked to forward, in the same order.
    std::vector<tunnel::Forwarding> startedForwardings();
    // Waits (at most ten seconds) until the starter was called `count` times.
    bool waitForStarts(std::size_t count);
    // Starts wait (at most ten seconds) until released.
    void holdStarts();
    void releaseStarts();
    // The tunnels handed over by successful starts, in order.
    std::vector<std::shared_ptr<tunnel::Tunnel>> startedTunnels();
    // Waits (at most ten seconds) until the layer has had `count` status updates.
    bool waitForUpdates(int count);
    // The tunnels handed over by successful starts whose Stop has not begun:
    // the tray stops every tunnel it gives up, and only those.
    std::size_t tunnelsRunning();
    // The hosts of the servers whose reconnect is pending, sorted, as the
    // round after a resume finds them: it tries each at once, so their
    // reconnects are spent. Waits (at most ten seconds) for `count` starts;
    // a start beyond them is not waited for. No resume may be gathering.
    std::vector<std::string> tryPendingReconnects(std::size_t count);
    // Whether the tray acts as one whose exit has begun: a resume makes it
    // gather nothing. No resume may be gathering.
    bool exitHasBegun();
    // Draws from `uniforms` as the tray does, for a scheduler of the test's own.
    UniformSource draws();

    TestStore store;
    RecordingTrayLayer layer;
    ManualTimers timers;
    // Set before the tray is used: the draws for the jitter, used front
    // first (0.5 once they run out), and the error of every start (none:
    // starts succeed).
    std::deque<double> uniforms;
    std::optional<common::Error> failure = common::Error("tunnel: connect: ssh dial: connection refused");
    // The tray's known hosts, set before makeTray; the process-wide ones when null.
    tunnel::KnownHosts* knownHosts = nullptr;
    // The tray's configuration window, set before makeTray; none when null.
    ConfigDialog* configDialog = nullptr;

    std::unique_ptr<Tray> tray;  // last: destroyed first

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> hosts_;
    std::vector<tunnel::Forwarding> forwardings_;
    std::vector<std::shared_ptr<tunnel::Tunnel>> tunnels_;
    bool held_ = false;
};

}  // namespace tray::testing
