#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"
#include "platform/tcp.h"
#include "ssh/client.h"

namespace tunnel {

// Either end of a forwarded connection: a local TCP connection or a stream
// through the SSH connection. Closing twice is harmless.
class Stream {
public:
    virtual ~Stream() = default;
    virtual common::Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;  // 0 at end of stream
    virtual common::Result<void> write(std::span<const std::uint8_t> data) = 0;
    virtual void close() = 0;
    // The other side has ended the connection and nothing is left to read;
    // never waits.
    virtual bool peerGone() = 0;
};

// What the accept loop takes connections from: a local TCP listener (forward
// tunnels) or a listener on the server (reverse tunnels).
class Listener {
public:
    virtual ~Listener() = default;
    virtual common::Result<std::unique_ptr<Stream>> accept() = 0;
    virtual common::Result<void> close() = 0;
};

std::unique_ptr<Stream> tcpStream(std::unique_ptr<platform::TcpConnection> connection);
std::unique_ptr<Stream> sshStream(std::shared_ptr<ssh::Stream> channel);
std::unique_ptr<Listener> tcpListener(std::unique_ptr<platform::TcpListener> listener);
std::unique_ptr<Listener> remoteListener(std::shared_ptr<ssh::RemoteListener> listener);

}  // namespace tunnel
