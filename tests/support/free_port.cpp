/*
 * Lets the system choose a port by binding a TCP socket to port 0 on loopback, reads the choice
 * back and closes the socket again.
 */
#include "support/free_port.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>
#include <stdexcept>

#include "platform/socket_startup.h"

namespace testsupport {

std::uint16_t freeLoopbackPort() {
    if (!platform::startSockets()) throw std::runtime_error("sockets unavailable");
#ifdef _WIN32
    using Socket = SOCKET;
    const auto closeSocket = [](Socket s) { closesocket(s); };
    const Socket invalid = INVALID_SOCKET;
#else
    using Socket = int;
    const auto closeSocket = [](Socket s) { ::close(s); };
    const Socket invalid = -1;
#endif
    const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == invalid) throw std::runtime_error("socket failed");
    sockaddr_in address;
    // Zeroing leaves sin_port at 0, which asks bind for a free port.
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // bind does not change the structure; getsockname overwrites it with the port actually given.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeSocket(s);
        throw std::runtime_error("bind failed");
    }
    // From here on the port is no longer held, so a caller should bind it soon and be ready to
    // find it taken.
    closeSocket(s);
    return ntohs(address.sin_port);
}

}  // namespace testsupport
