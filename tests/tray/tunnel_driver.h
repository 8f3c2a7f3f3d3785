#pragma once

#include <future>
#include <memory>
#include <string>

#include "tunnel/tunnel.h"

namespace tunnel::testing {

// A tunnel with no session behind it, whose state and events a test sets the
// way the real tunnel's own tasks would: for testing what the connection
// manager makes of a tunnel's events without a server.
class TunnelDriver {
public:
    // As StartTunnel hands a tunnel over: connected, its "connected to" event queued.
    static std::shared_ptr<Tunnel> connected(const std::string& server);
    // One forwarded connection failed; the session itself stays up.
    static void failConnection(Tunnel& tunnel);
    // The session is lost, as the keep-alive check reports it.
    static void dropSession(Tunnel& tunnel);
    // Whether an early keep-alive probe was asked for and not yet taken up;
    // a driven tunnel has no keep-alive task to take it up.
    static bool probeAsked(Tunnel& tunnel);
    // Makes Stop wait until `released` is ready (a minute at most), as a
    // task of the tunnel's that is slow to end would; false when no task
    // could be started.
    [[nodiscard]] static bool delayStop(Tunnel& tunnel, std::shared_future<void> released);
    static std::string server(const Tunnel& tunnel);
    // Whether Stop has been called, also one still waiting for its tasks.
    static bool stopBegun(const Tunnel& tunnel);
};

}  // namespace tunnel::testing
