/*
 * Turns loopback addresses in text into endpoints and makes the TCP sockets that listen on them or
 * connect to them. listenOn and connectTo both begin with a non-blocking socket and size its
 * buffers before any handshake, since the window scale is settled there. Failures are thrown as
 * std::system_error, and the FileDescriptor that holds a half-prepared socket closes it on the way
 * out.
 */
#include "relay/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace relay {

namespace {

// Reads errno, so call it directly after the failed call, before anything else can change the
// value.
[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void setOption(int socket, int level, int name, int value, const char* what) {
    if (::setsockopt(socket, level, name, &value, sizeof value) != 0) throwErrno(what);
}

void setBuffers(int socket) {
    setOption(socket, SOL_SOCKET, SO_RCVBUF, relaySocketBufferBytes, "SO_RCVBUF");
    setOption(socket, SOL_SOCKET, SO_SNDBUF, relaySocketBufferBytes, "SO_SNDBUF");
}

sockaddr_in socketAddress(const LoopbackEndpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = endpoint.address;
    address.sin_port = htons(endpoint.port);
    return address;
}

FileDescriptor newSocket() {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) throwErrno("socket");
    return socket;
}

}  // namespace

std::optional<LoopbackEndpoint> parseLoopbackEndpoint(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    const std::string host(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    LoopbackEndpoint endpoint;
    if (::inet_pton(AF_INET, host.c_str(), &endpoint.address) != 1) return std::nullopt;
    if ((ntohl(endpoint.address.s_addr) >> 24) != 127) return std::nullopt;
    // The 16-bit port sets the range: 65536 gives an error, and "80x" stops before the end of the
    // text, so both are refused.
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), endpoint.port);
    if (error != std::errc() || end != portText.data() + portText.size() || portText.empty()) return std::nullopt;
    return endpoint;
}

std::string toString(const LoopbackEndpoint& endpoint) {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &endpoint.address, host, sizeof host);
    return std::string(host) + ":" + std::to_string(endpoint.port);
}

FileDescriptor listenOn(const LoopbackEndpoint& endpoint) {
    FileDescriptor listener = newSocket();
    // Lets a new run bind the same port while connections of an earlier run are still in
    // TIME_WAIT.
    setOption(listener.get(), SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR");
    // Set before listen(), so that the window scale of accepted connections fits the buffers.
    setBuffers(listener.get());
    const sockaddr_in address = socketAddress(endpoint);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throwErrno("bind");
    if (::listen(listener.get(), 128) != 0) throwErrno("listen");
    return listener;
}

// Asks the kernel for the address, so after a bind to port 0 the result holds the port that was
// really taken.
LoopbackEndpoint boundEndpoint(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) throwErrno("getsockname");
    return LoopbackEndpoint{address.sin_addr, ntohs(address.sin_port)};
}

FileDescriptor connectTo(const LoopbackEndpoint& endpoint, std::chrono::milliseconds timeout) {
    FileDescriptor socket = newSocket();
    setBuffers(socket.get());
    const sockaddr_in address = socketAddress(endpoint);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // On a non-blocking socket EINPROGRESS only means that the handshake goes on; its result
        // is collected below.
        if (errno != EINPROGRESS) throwErrno("connect");
        pollfd writable{socket.get(), POLLOUT, 0};
        const int ready = ::poll(&writable, 1, int(timeout.count()));
        if (ready < 0) throwErrno("poll");
        // A timeout of poll does not set errno, so the error code is given explicitly.
        if (ready == 0) throw std::system_error(std::make_error_code(std::errc::timed_out), "connect");
        int error = 0;
        socklen_t length = sizeof error;
        // The socket becomes writable when the connection fails as well as when it succeeds;
        // SO_ERROR tells which.
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) throwErrno("SO_ERROR");
        if (error != 0) throw std::system_error(error, std::generic_category(), "connect");
    }
    prepareRelayedSocket(socket.get());
    return socket;
}

void prepareRelayedSocket(int socket) {
    setBuffers(socket);
    setOption(socket, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY");
    // Reads the current flags first, so that adding O_NONBLOCK keeps the others.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) throwErrno("O_NONBLOCK");
}

void resetOnClose(int socket) {
    // Lingering switched on with a time of zero makes close drop unsent data and send RST.
    const linger abortive{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

}  // namespace relay
