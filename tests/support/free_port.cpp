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
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/socket_startup.h"

namespace testsupport {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket invalid = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket invalid = -1;
void closeSocket(Socket s) { ::close(s); }
#endif

struct OwnedSocket {
    explicit OwnedSocket(int family) : handle(::socket(family, SOCK_STREAM, IPPROTO_TCP)) {}
    ~OwnedSocket() {
        if (handle != invalid) closeSocket(handle);
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    Socket handle;
};

// Whether `address` could be bound now; true for an IPv6 address on a machine
// without IPv6 sockets, where a forward tunnel listens on 127.0.0.1 alone.
bool bindable(int family, const sockaddr* address, socklen_t length) {
    const OwnedSocket s(family);
    if (s.handle == invalid) return family == AF_INET6;
    if (family == AF_INET6) {
        int on = 1;
        setsockopt(s.handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    return ::bind(s.handle, address, length) == 0;
}

sockaddr_in ipv4(std::uint32_t host, std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    return address;
}

bool freeOnLoopback(std::uint16_t port) {
    const sockaddr_in v4 = ipv4(INADDR_LOOPBACK, port);
    sockaddr_in6 v6;
    std::memset(&v6, 0, sizeof v6);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    return bindable(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4) &&
           bindable(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

// The reservations this program holds, one bound socket each.
std::mutex reservationsMutex;
std::vector<std::unique_ptr<OwnedSocket>> reservations;

// Binds 127.0.0.2 at `port` and keeps the socket until the program ends;
// false when another program (or this one) holds that port already. A port
// reserved and then found taken on 127.0.0.1 or ::1 stays reserved, unused.
bool reserve(std::uint16_t port) {
    auto reservation = std::make_unique<OwnedSocket>(AF_INET);
    if (reservation->handle == invalid) throw std::runtime_error("socket failed");
    const sockaddr_in address = ipv4(INADDR_LOOPBACK + 1, port);
    if (::bind(reservation->handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    const std::lock_guard lock(reservationsMutex);
    reservations.push_back(std::move(reservation));
    return true;
}

constexpr std::uint16_t firstPort = 20000;
constexpr std::uint16_t lastPort = 32767;

}  // namespace

std::uint16_t freeLoopbackPort() {
    if (!platform::startSockets()) throw std::runtime_error("sockets unavailable");
    // Programs started together begin at different places of the range; a
    // port reserved elsewhere, or taken on 127.0.0.1 or ::1, is passed over.
    static std::mt19937 draws{std::random_device{}()};
    static std::mutex drawsMutex;
    std::uint16_t port = 0;
    {
        const std::lock_guard lock(drawsMutex);
        port = std::uniform_int_distribution<std::uint16_t>(firstPort, lastPort)(draws);
    }
    constexpr int rangeSize = lastPort - firstPort + 1;
    for (int tried = 0; tried < rangeSize; ++tried) {
        if (reserve(port) && freeOnLoopback(port)) return port;
        port = port == lastPort ? firstPort : std::uint16_t(port + 1);
    }
    throw std::runtime_error("no port free on both 127.0.0.1 and ::1");
}

}  // namespace testsupport
