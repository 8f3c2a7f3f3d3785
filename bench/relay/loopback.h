#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay/file_descriptor.h"

namespace relay {

// An IPv4 address and port on 127.0.0.0/8: the relay carries nothing off this machine.
struct LoopbackEndpoint {
    in_addr address{};
    std::uint16_t port = 0;
};

// Parses "127.A.B.C:PORT"; nothing for any other address or a malformed one.
std::optional<LoopbackEndpoint> parseLoopbackEndpoint(std::string_view text);
std::string toString(const LoopbackEndpoint& endpoint);

// Every relayed socket's send and receive buffers: small, so that what the
// path holds is in the relay's delay line and the senders' own sockets, and
// not in the relay's sockets.
inline constexpr int relaySocketBufferBytes = 64 * 1024;

// A non-blocking listening socket whose accepted sockets inherit the small
// buffers; port 0 takes a free one. Throws std::system_error.
FileDescriptor listenOn(const LoopbackEndpoint& endpoint);
LoopbackEndpoint boundEndpoint(int socket);

// A non-blocking connected socket with the small buffers, or an exception
// (std::system_error) once `timeout` has passed without a connection.
FileDescriptor connectTo(const LoopbackEndpoint& endpoint, std::chrono::milliseconds timeout);

// What every relayed socket gets: small buffers, TCP_NODELAY, non-blocking.
void prepareRelayedSocket(int socket);

// Makes the next close send a reset instead of an orderly end.
void resetOnClose(int socket);

}  // namespace relay
