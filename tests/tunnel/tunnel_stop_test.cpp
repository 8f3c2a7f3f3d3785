// Stop and a lost session against peers that stop reading: every wait ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/echo_server.h"
#include "support/eventually.h"
#include "support/free_port.h"
#include "tunnel_fixture.h"

namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

// A client on 127.0.0.1:`port` that sends `bytes` and never reads, with a
// small receive buffer, so that whatever is sent back soon blocks its sender.
class DeafClient {
public:
    DeafClient(std::uint16_t port, std::size_t bytes) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int small = 4096;
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        sender_ = std::thread([this, bytes] {
            std::vector<char> chunk(64 * 1024, 'x');
            for (std::size_t sent = 0; sent < bytes;) {
                const auto n = ::send(socket_, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += std::size_t(n);
            }
        });
    }
    ~DeafClient() {
        ::shutdown(socket_, SHUT_RDWR);
        sender_.join();
        ::close(socket_);
    }
    bool connected() const { return connected_; }
    // True once the tunnel's side has closed the connection (read gives end
    // of stream or a reset), reading at most `limit`.
    bool closedWithin(std::chrono::seconds limit) {
        timeval timeout{long(limit.count()), 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::vector<char> sink(256 * 1024);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto n = ::recv(socket_, sink.data(), sink.size(), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
            if (n < 0) return false;
        }
        return false;
    }

private:
    int socket_;
    bool connected_ = false;
    std::thread sender_;
};

// What the system said of `call` when it failed, read before anything else can
// change errno; empty when it succeeded.
std::string failureOf(const char* call, bool failed) {
    return failed ? std::string(call) + ": " + std::strerror(errno) : std::string();
}

// A server on 127.0.0.1 that sends without end to whoever connects, until
// they go. It listens once `start` has passed.
class FloodServer {
public:
    FloodServer() = default;
    FloodServer(const FloodServer&) = delete;
    FloodServer& operator=(const FloodServer&) = delete;
    ~FloodServer() {
        if (listener_ < 0) return;
        ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        std::lock_guard lock(mutex_);
        for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
        senders_.clear();  // joins
        for (int connection : connections_) ::close(connection);
        ::close(listener_);
    }

    void start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(failureOf("socket", listener_ < 0), "");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto* socketAddress = reinterpret_cast<sockaddr*>(&address);
        ASSERT_EQ(failureOf("bind", ::bind(listener_, socketAddress, sizeof address) != 0), "");
        socklen_t length = sizeof address;
        ASSERT_EQ(failureOf("getsockname", ::getsockname(listener_, socketAddress, &length) != 0), "");
        port_ = ntohs(address.sin_port);
        ASSERT_EQ(failureOf("listen", ::listen(listener_, 16) != 0), "");
        acceptor_ = std::jthread([this] { accept(); });
    }
    std::uint16_t port() const { return port_; }
    int connectionsSeen() const { return connectionsSeen_; }
    std::size_t bytesSent() const { return bytesSent_; }

private:
    void accept() {
        while (true) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            ++connectionsSeen_;
            senders_.emplace_back([this, connection] {
                std::vector<char> chunk(64 * 1024, 'f');
                for (;;) {
                    const auto n = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                    if (n <= 0) return;
                    bytesSent_ += std::size_t(n);
                }
            });
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connectionsSeen_{0};
    std::atomic<std::size_t> bytesSent_{0};
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::jthread> senders_;
    std::jthread acceptor_;
};

// True once `progress` stops growing after it has begun: two looks a fifth of
// a second apart see the same figure. Traffic that stalls like this waits on
// a peer that no longer takes it.
template <typename Progress>
bool stallsWithin(Progress progress, std::chrono::milliseconds limit) {
    std::optional<std::size_t> last;
    return testsupport::eventually(
        [&] {
            const std::size_t now = progress();
            const bool stalled = now > 0 && last == now;
            last = now;
            return stalled;
        },
        limit, 200ms);
}

std::chrono::milliseconds timeToStop(Tunnel& tunnel) {
    const auto began = std::chrono::steady_clock::now();
    tunnel.Stop();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
}

TEST_F(TunnelTest, StopEndsForwardedConnectionsWhoseLocalPeerStoppedReading) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    FloodServer flood;
    ASSERT_NO_FATAL_FAILURE(flood.start());
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(entry, flood.port(), "Forward");
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    // The server's side floods, the local peers send nothing and read
    // nothing: both copy directions wait on the local socket, one to write,
    // one to read.
    std::vector<std::unique_ptr<DeafClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<DeafClient>(entry, 0));
        ASSERT_TRUE(clients.back()->connected());
    }
    ASSERT_TRUE(testsupport::eventually([&] { return flood.connectionsSeen() == 4; }, 20s))
        << "the tunnel dialled " << flood.connectionsSeen() << " of 4 connections";
    ASSERT_TRUE(stallsWithin([&] { return flood.bytesSent(); }, 20s)) << "the flood never filled the path";

    std::atomic<bool> returned{false};
    std::chrono::milliseconds took{};
    std::jthread stopper([&] {
        took = timeToStop(**tunnel);
        returned = true;
    });
    const bool stopReturned = testsupport::eventually([&] { return returned.load(); }, 10s);
    // Gone local peers end whatever a hung Stop waits on, so its thread can be joined.
    if (!stopReturned) clients.clear();
    ASSERT_TRUE(stopReturned) << "Stop still waits after 10 s";
    stopper.join();
    EXPECT_LT(took, 2s);
    for (auto& client : clients) EXPECT_TRUE(client->closedWithin(2s));
}

TEST_F(TunnelTest, StopOfAReverseTunnelIsPromptWhenTheServerStoppedReading) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(echo.port(), entry, "Reverse");
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    // Connections on the server's side push data that comes back to the
    // server through the session; once the server is frozen, our writes fill
    // the socket and the next one waits in send.
    std::vector<std::unique_ptr<DeafClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<DeafClient>(entry, 4 << 20));
        ASSERT_TRUE(clients.back()->connected());
    }
    ASSERT_TRUE(testsupport::eventually([&] { return echo.connectionsSeen() == 8; }, 20s))
        << "the tunnel dialled " << echo.connectionsSeen() << " of 8 connections";
    const auto sessions = server->sessionPids();
    for (pid_t pid : sessions) kill(pid, SIGSTOP);
    const bool stalled = stallsWithin([&] { return echo.bytesReceived(); }, 20s);
    if (!stalled) {
        for (pid_t pid : sessions) kill(pid, SIGCONT);
    }
    ASSERT_TRUE(stalled) << "the echoes kept flowing past a frozen server";

    std::atomic<bool> returned{false};
    std::chrono::milliseconds took{};
    std::jthread stopper([&] {
        took = timeToStop(**tunnel);
        returned = true;
    });
    // Whether or not Stop returned by then, the server answers again after
    // this, so that a hung Stop ends and its thread can be joined.
    (void)testsupport::eventually([&] { return returned.load(); }, 30s);
    for (pid_t pid : sessions) kill(pid, SIGCONT);
    stopper.join();
    EXPECT_LT(took, 2s);
}

// The thread that reads the SSH connection also writes what the local
// clients send. Once the server is frozen, those writes fill the socket and
// the next one waits in send, so that thread neither reads nor serves: the
// keep-alive, on a thread of its own, still finds the server gone, and the
// drop ends the held write and every forwarded connection.
TEST_F(TunnelTest, AServerThatStopsReadingWhileWeWriteIsFoundDeadAndItsConnectionsClosed) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(entry, echo.port(), "Forward");
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    ASSERT_TRUE(nextEvent(**tunnel));  // connected
    std::vector<std::unique_ptr<DeafClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<DeafClient>(entry, 16 << 20));
        ASSERT_TRUE(clients.back()->connected());
    }
    ASSERT_TRUE(testsupport::eventually([&] { return echo.connectionsSeen() == 8; }, 20s))
        << "the tunnel dialled " << echo.connectionsSeen() << " of 8 connections";
    const auto sessions = server->sessionPids();
    for (pid_t pid : sessions) kill(pid, SIGSTOP);

    auto dropped = eventStartingWith(**tunnel, "connection dropped: ", 20s);
    for (pid_t pid : sessions) kill(pid, SIGCONT);
    ASSERT_TRUE(dropped) << "the tunnel stayed up with a frozen server";
    EXPECT_EQ(dropped->Reason, "connection dropped: keepalive timed out");
    for (auto& client : clients) EXPECT_TRUE(client->closedWithin(5s));
    EXPECT_LT(timeToStop(**tunnel), 2s);
}

}  // namespace
}  // namespace tunnel::testing
