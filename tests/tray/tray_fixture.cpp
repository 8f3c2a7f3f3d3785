#include "tray_fixture.h"

#include <iostream>

#include "common/log.h"
#include "platform/tcp.h"
#include "support/eventually.h"
#include "support/free_port.h"

namespace tray::testing {

using namespace std::chrono_literals;

TrayTunnelTest::TrayTunnelTest() { common::setProcessLog(logFile()); }

// The tray goes first, while the members its start function reaches through this still exist.
TrayTunnelTest::~TrayTunnelTest() { tray.reset(); }

void TrayTunnelTest::TearDown() {
    if (HasFailure()) std::cerr << "The tray's log:\n" << log();
}

std::string TrayTunnelTest::log() const {
    return std::filesystem::exists(logFile()) ? testsupport::readFile(logFile()) : std::string();
}

bool TrayTunnelTest::reconnectLogged(std::int64_t index, const std::string& host) const {
    // The brackets make the match exact: index 1 is not found in "[11 host]", nor a host in a
    // longer one that begins with it.
    return log().find("[" + std::to_string(index) + " " + host + "] reconnect in ") != std::string::npos;
}

void TrayTunnelTest::startServers(int count, testsupport::SshdOptions options) {
    for (int i = 0; i < count; ++i) {
        auto started = testsupport::Sshd::start(options);
        ASSERT_TRUE(started) << started.error().text();
        servers.push_back(std::move(*started));
    }
}

config::ServerConfig TrayTunnelTest::recordFor(const testsupport::Sshd& server) {
    config::ServerConfig record;
    record.Server = server.address();
    record.PrivateKey = testsupport::readFile(server.clientKeyPath());
    record.PublicKey = server.clientPublicKey();
    // Each record gets a local port of its own, so several tunnels can listen side by side.
    record.LocalPort = testsupport::freeLoopbackPort();
    return record;
}

config::ServerConfig TrayTunnelTest::unreachableRecord() {
    config::ServerConfig record;
    record.Server = "127.0.0.250";
    // Probes the address first, because a listener there would make the record reachable and the
    // test meaningless.
    auto listening = platform::TcpConnection::connect("127.0.0.250:22", 2s);
    EXPECT_FALSE(listening) << "something listens on 127.0.0.250:22";
    record.PrivateKey = servers.empty() ? "no key" : testsupport::readFile(servers.front()->clientKeyPath());
    record.PublicKey = "ssh-ed25519 AAAA unreachable\n";
    record.LocalPort = testsupport::freeLoopbackPort();
    return record;
}

void TrayTunnelTest::connectOneServer(TimerFacility& timers) {
    // A failed start returns only from startServers, and without this check servers[0] would be
    // read from an empty vector.
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    store.save({recordFor(*servers[0])});
    makeTray(timers);
    tray->connectServer(0);
    ASSERT_TRUE(waitForStatus(1, 1));
}

void TrayTunnelTest::makeTray(TimerFacility& timers) {
    TrayEnvironment environment;
    environment.store = &store.store();
    environment.timers = &timers;
    environment.startTunnel = [this](const std::string& server, const tunnel::Forwarding& forwarding,
                                     const std::string& key) {
        tunnel::TunnelSettings settings;
        settings.knownHosts = &knownHosts;
        settings.keepAlivePeriod = keepAlivePeriod;
        settings.keepAliveTimeout = keepAliveTimeout;
        settings.connectTimeout = 10s;
        {
            std::lock_guard lock(mutex_);
            ++startsUnderWay_;
            ++startsBegun_;
        }
        auto started = tunnel::StartTunnel(server, forwarding, key, settings);
        if (started && afterStart) afterStart();
        std::lock_guard lock(mutex_);
        --startsUnderWay_;
        lastStartEnded_ = std::chrono::steady_clock::now();
        if (started) started_.push_back(*started);
        return started;
    };
    tray = std::make_unique<Tray>(layer, std::move(environment));
}

bool TrayTunnelTest::waitForStatus(std::int64_t connected, std::int64_t total, std::chrono::milliseconds limit) {
    return testsupport::eventually(
        [&] {
            // Both numbers come from one status call, so they are not mixed from two moments.
            const auto now = tray->status();
            return now.connected == connected && now.total == total;
        },
        limit);
}

bool TrayTunnelTest::waitForQuietStarts(std::chrono::milliseconds limit) {
    return testsupport::eventually(
        [this] {
            std::lock_guard lock(mutex_);
            // A pause is required too, since a follow-up start may be about to begin: 200ms after
            // the last end is not yet quiet, 301ms is.
            return startsUnderWay_ == 0 && std::chrono::steady_clock::now() - lastStartEnded_ > 300ms;
        },
        limit);
}

int TrayTunnelTest::startsBegun() {
    std::lock_guard lock(mutex_);
    return startsBegun_;
}

bool TrayTunnelTest::waitForStartsBegun(int count, std::chrono::milliseconds limit) {
    return testsupport::eventually([&] { return startsBegun() >= count; }, limit);
}

std::vector<std::shared_ptr<tunnel::Tunnel>> TrayTunnelTest::startedTunnels() {
    std::lock_guard lock(mutex_);
    // In the order the starts succeeded, which can differ from the order they began; failed starts
    // are absent.
    return started_;
}

std::size_t TrayTunnelTest::tunnelsRunning() {
    std::size_t running = 0;
    // Counts any state but disconnected, and asks a copied list, so mutex_ is not held during
    // State.
    for (const auto& started : startedTunnels()) running += started->State() != tunnel::StateDisconnected ? 1 : 0;
    return running;
}

}  // namespace tray::testing
