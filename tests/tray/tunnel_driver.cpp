#include "tunnel_driver.h"

#include <chrono>

namespace tunnel::testing {

std::shared_ptr<Tunnel> TunnelDriver::connected(const std::string& server) {
    auto tunnel = std::make_shared<Tunnel>(server, 0, 0, "Forward", "", TunnelSettings{});
    tunnel->setState(StateConnected);
    tunnel->sendEvent(StateConnected, std::nullopt, "connected to " + server);
    return tunnel;
}

void TunnelDriver::failConnection(Tunnel& tunnel) {
    const common::Error refused("dial tcp localhost:1: connection refused");
    tunnel.sendEvent(StateError, refused, "dial remote: " + refused.text());
}

void TunnelDriver::dropSession(Tunnel& tunnel) {
    tunnel.setState(StateError);
    tunnel.sendEvent(StateError, common::Error("keepalive timed out"), "connection dropped: keepalive timed out");
}

bool TunnelDriver::delayStop(Tunnel& tunnel, std::shared_future<void> released) {
    return tunnel.startTask([released] { released.wait_for(std::chrono::minutes(1)); }).has_value();
}

std::string TunnelDriver::server(const Tunnel& tunnel) { return tunnel.server; }

bool TunnelDriver::probeAsked(Tunnel& tunnel) {
    std::lock_guard lock(tunnel.wakeup->mutex);
    return tunnel.wakeup->probeAsked;
}

}  // namespace tunnel::testing
