#include "unix_echo_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace config::testing {

namespace {

// No connection holds the server longer than this.
constexpr timeval connectionLimit{10, 0};

void echo(int connection) {
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &connectionLimit, sizeof connectionLimit);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &connectionLimit, sizeof connectionLimit);
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(connection, buffer, std::size_t(n), MSG_NOSIGNAL) != n) break;
    }
    ::close(connection);
}

}  // namespace

UnixEchoServer::UnixEchoServer(std::filesystem::path path) : path_(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.string().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::strcpy(address.sun_path, path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("cannot listen on " + path_.string());
    }
    // The server's session process connects as the login, not as us.
    ::chmod(path_.c_str(), 0777);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        ::close(listener_);
        throw std::runtime_error("eventfd failed");
    }
    acceptor_ = std::jthread([this] {
        while (true) {
            pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0) return;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            echo(connection);
        }
    });
}

UnixEchoServer::~UnixEchoServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    acceptor_.join();
    ::close(wake_);
    ::close(listener_);
    ::unlink(path_.c_str());
}

}  // namespace config::testing
