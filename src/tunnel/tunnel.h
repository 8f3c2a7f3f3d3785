#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/event_queue.h"
#include "ssh/connection/mux.h"
#include "tunnel/direction.h"
#include "tunnel/known_hosts.h"

namespace tunnel {

enum TunnelState : std::int64_t {
    StateDisconnected = 0,
    StateConnecting = 1,
    StateConnected = 2,
    StateError = 3,
};

struct TunnelEvent {
    TunnelState State;
    std::optional<common::Error> Err;
    std::string Reason;
};

// What production fixes and tests may change.
struct TunnelSettings {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds keepAlivePeriod{std::chrono::seconds(5)};
    std::chrono::milliseconds keepAliveTimeout{std::chrono::seconds(5)};
    std::chrono::milliseconds eventWait{std::chrono::seconds(1)};
    // Reverse tunnels: the connection to this machine's port for each forwarded one.
    std::chrono::milliseconds localDialTimeout{std::chrono::seconds(10)};
    // Forward and dynamic tunnels: the server's answer to each forwarded connection's channel.
    std::chrono::milliseconds channelOpenTimeout{std::chrono::seconds(10)};
    // Dynamic tunnels: a SOCKS client's time to complete its request.
    std::chrono::milliseconds socksRequestTimeout{std::chrono::seconds(10)};
    // Forwarded connections open at once; beyond it new ones are turned away.
    std::size_t maxForwardedConnections = ssh::connection::maxPeerChannels;
    KnownHosts* knownHosts = nullptr;  // the process-wide store when null
};

inline constexpr std::size_t eventQueueSize = 16;

// One SSH session to one server with its port forwarding, its keep-alive
// check and its event queue, as its owner sees it. Used once: started by
// StartTunnel, ended by Stop.
class Tunnel {
public:
    // Ends the tunnel as Stop does, without the event, unless it was stopped.
    virtual ~Tunnel() = default;

    // Ends the tunnel and returns once all of its tasks have ended. Further calls return at once.
    virtual void Stop() = 0;
    virtual TunnelState State() const = 0;
    // Sends the next keep-alive probe now instead of at the next tick, so
    // that a session lost while the machine slept is found within the probe's
    // timeout. Does nothing before the keep-alive task runs or after it ended.
    virtual void probeNow() = 0;
    virtual common::EventQueue<TunnelEvent>& StateChannel() = 0;
};

// What a tunnel forwards: which end listens, on which port, and what it reaches.
struct Forwarding {
    TunnelDirection direction = TunnelDirection::forward;
    // Where this machine listens (forward, dynamic) or what it reaches on its
    // loopback (reverse).
    std::uint16_t localPort = 0;
    // A forward tunnel reaches this host (empty: localhost) at remotePort, as
    // the server resolves it; a reverse one asks the server to listen on its
    // localhost at remotePort; a dynamic one uses neither.
    std::string remoteHost;
    std::uint16_t remotePort = 0;
};

// The address a tunnel to `server` (as typed, common::Destination) dials,
// under which its host key is known.
common::Result<std::string> dialAddress(const std::string& server);

// Connects to `server` ("[user@]host[:port]" and the other forms of
// common::Destination; login "corvix" and port 22 unless it names others),
// logs in and opens the listener of `forwarding`; the tunnel is returned only
// when all of that succeeded.
common::Result<std::shared_ptr<Tunnel>> StartTunnel(std::string server, Forwarding forwarding, std::string key,
                                                    TunnelSettings settings = {});

}  // namespace tunnel
