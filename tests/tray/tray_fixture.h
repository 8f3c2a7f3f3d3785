#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "manual_timer.h"
#include "recording_tray_layer.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "test_store.h"
#include "tray/tray.h"
#include "tunnel/known_hosts.h"

namespace tray::testing {

// A tray with real tunnels to private OpenSSH servers on loopback, over a
// store of its own (whose registry also holds the known host keys), with
// short keep-alive checks. Reconnect timers expire only when the test fires
// them, unless it makes the tray with real time. The tray's log goes to a
// file of the test's own, shown when the test fails.
class TrayTunnelTest : public ::testing::Test {
protected:
    TrayTunnelTest();
    ~TrayTunnelTest() override;
    void TearDown() override;

    // Starts `count` servers; the records are not stored yet.
    void startServers(int count, testsupport::SshdOptions options = {});
    // The record of `server` with its own client key and a free local port.
    config::ServerConfig recordFor(const testsupport::Sshd& server);
    // A record for 127.0.0.250, where nothing listens on port 22 (checked).
    config::ServerConfig unreachableRecord();
    void makeTray(TimerFacility& timers);
    void makeTray() { makeTray(manualTimers); }
    // One server, its record stored, the tray made and connected to it (1/1).
    void connectOneServer(TimerFacility& timers);
    void connectOneServer() { connectOneServer(manualTimers); }

    // Polls status() until it is (connected, total); false when it did not
    // become so within `limit`.
    bool waitForStatus(std::int64_t connected, std::int64_t total,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits until no tunnel start has been under way for a moment.
    bool waitForQuietStarts(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Tunnel starts begun so far, successful or not.
    int startsBegun();
    // Waits until at least `count` tunnel starts have begun.
    bool waitForStartsBegun(int count, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Every tunnel the tray started, in order of starting.
    std::vector<std::shared_ptr<tunnel::Tunnel>> startedTunnels();
    // The started tunnels not stopped yet: the tray stops every tunnel it
    // gives up, and only those, and a tunnel is disconnected only by Stop.
    std::size_t tunnelsRunning();

    std::filesystem::path logFile() const { return logDir / "Tarnovale" / "tarnovale.log"; }
    // What the tray has logged so far.
    std::string log() const;
    // Whether the log tells of a reconnect armed for server `index` at `host`.
    bool reconnectLogged(std::int64_t index, const std::string& host) const;

    testsupport::TempDir logDir;
    std::vector<std::unique_ptr<testsupport::Sshd>> servers;
    TestStore store;
    tunnel::RegistryKnownHosts knownHosts{store.registry()};
    RecordingTrayLayer layer;
    ManualTimers manualTimers;
    std::chrono::milliseconds keepAlivePeriod{300};
    std::chrono::milliseconds keepAliveTimeout{1000};
    // Runs after each successful start, before the tray gets the tunnel.
    std::function<void()> afterStart;

    std::unique_ptr<Tray> tray;  // last: destroyed first

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<tunnel::Tunnel>> started_;
    int startsUnderWay_ = 0;
    int startsBegun_ = 0;
    std::chrono::steady_clock::time_point lastStartEnded_{};
};

}  // namespace tray::testing
