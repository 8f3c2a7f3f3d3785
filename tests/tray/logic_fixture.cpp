#include "logic_fixture.h"

#include <algorithm>

#include "support/eventually.h"
#include "tunnel_driver.h"

namespace tray::testing {

TrayLogicTest::TrayLogicTest() { makeTray(); }

void TrayLogicTest::makeTray() {
    tray.reset();
    TrayEnvironment environment;
    environment.store = &store.store();
    environment.timers = &timers;
    environment.knownHosts = knownHosts;
    environment.configDialog = configDialog;
    environment.uniform = draws();
    environment.startTunnel = [this](const std::string& host, const tunnel::Forwarding& forwarding,
                                     const std::string&) -> common::Result<std::shared_ptr<tunnel::Tunnel>> {
        std::unique_lock lock(mutex_);
        hosts_.push_back(host);
        forwardings_.push_back(forwarding);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
        if (failure) return common::fail(*failure);
        tunnels_.push_back(tunnel::testing::TunnelDriver::connected(host));
        return tunnels_.back();
    };
    tray = std::make_unique<Tray>(layer, std::move(environment));
}

UniformSource TrayLogicTest::draws() {
    return [this] {
        std::lock_guard lock(mutex_);
        // An empty queue yields the middle of the range, which keeps delays predictable for tests
        // that queue nothing.
        if (uniforms.empty()) return 0.5;
        const double next = uniforms.front();
        uniforms.pop_front();
        return next;
    };
}

TrayLogicTest::~TrayLogicTest() {
    // Starts are released first, since one still held could delay the tray's destruction until its
    // wait runs out.
    releaseStarts();
    tray.reset();
}

config::ServerConfig TrayLogicTest::server(const std::string& host, bool withKey) {
    config::ServerConfig record;
    record.Server = host;
    if (withKey) record.PrivateKey = "private key of " + host;
    record.PublicKey = "ssh-rsa AAAA " + host + "\n";
    return record;
}

// Returns a copy, so callers can read it while other starts add hosts.
std::vector<std::string> TrayLogicTest::startedHosts() {
    std::lock_guard lock(mutex_);
    return hosts_;
}

std::vector<tunnel::Forwarding> TrayLogicTest::startedForwardings() {
    std::lock_guard lock(mutex_);
    return forwardings_;
}

bool TrayLogicTest::waitForStarts(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return hosts_.size() >= count; });
}

void TrayLogicTest::holdStarts() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void TrayLogicTest::releaseStarts() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

std::vector<std::shared_ptr<tunnel::Tunnel>> TrayLogicTest::startedTunnels() {
    std::lock_guard lock(mutex_);
    return tunnels_;
}

bool TrayLogicTest::waitForUpdates(int count) {
    return testsupport::eventually([&] { return layer.updates() >= count; }, std::chrono::seconds(10));
}

std::size_t TrayLogicTest::tunnelsRunning() {
    std::size_t running = 0;
    for (const auto& started : startedTunnels()) running += tunnel::testing::TunnelDriver::stopBegun(*started) ? 0 : 1;
    return running;
}

// The resume event must start exactly one timer, whose index is the old count; firing it lets the
// reconnects begin. With 3 timers started before, the count must become 4 and timer 3 is fired. An
// empty result also covers a missing timer.
std::vector<std::string> TrayLogicTest::tryPendingReconnects(std::size_t count) {
    const std::size_t before = startedHosts().size();
    const std::size_t gathering = timers.started();
    tray->onResumeOrNetworkChange();
    if (timers.started() != gathering + 1 || !timers.fire(gathering)) return {};
    (void)waitForStarts(before + count);
    // If fewer than the expected starts came in time, those that did are still returned. Sorting
    // hides the order in which they began.
    auto hosts = startedHosts();
    hosts.erase(hosts.begin(), hosts.begin() + std::ptrdiff_t(before));
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

// Judges by effect: a resume event that starts no timer is taken as a sign of exit. Before exit
// this call therefore leaves an extra timer behind.
bool TrayLogicTest::exitHasBegun() {
    const std::size_t before = timers.started();
    tray->onResumeOrNetworkChange();
    return timers.started() == before;
}

}  // namespace tray::testing
