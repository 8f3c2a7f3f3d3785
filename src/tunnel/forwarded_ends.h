#pragma once

#include <memory>
#include <utility>

#include "common/error.h"
#include "platform/tcp.h"
#include "ssh/client.h"

namespace tunnel {

// The two ends of a forwarded connection: the TCP connection on this machine
// and the SSH channel. Forward tunnels accept the first and then ask the
// server for the second; reverse tunnels accept the second and then dial the
// first. Until then, only the accepted end is set.
struct ForwardedEnds {
    ForwardedEnds(std::unique_ptr<platform::TcpConnection> localEnd, std::shared_ptr<ssh::Stream> channelEnd)
        : local(std::move(localEnd)), channel(std::move(channelEnd)) {}
    // An end still here was never handed on, and is closed with it.
    ~ForwardedEnds() { close(); }
    ForwardedEnds(ForwardedEnds&&) = default;
    ForwardedEnds& operator=(ForwardedEnds&&) = default;

    // Closes the ends there are; any thread, any number of times.
    void close() const;

    std::unique_ptr<platform::TcpConnection> local;
    std::shared_ptr<ssh::Stream> channel;
};

// What the accept loop takes connections from: a local TCP listener (forward
// tunnels) or a listener on the server (reverse tunnels).
class Listener {
public:
    virtual ~Listener() = default;
    virtual common::Result<ForwardedEnds> accept() = 0;
    virtual common::Result<void> close() = 0;
};

std::unique_ptr<Listener> tcpListener(std::unique_ptr<platform::TcpListener> listener);
std::unique_ptr<Listener> remoteListener(std::shared_ptr<ssh::RemoteListener> listener);

}  // namespace tunnel
