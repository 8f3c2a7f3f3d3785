#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/alarm.h"
#include "platform/tcp.h"
#include "support/echo_server.h"
#include "support/eventually.h"
#include "support/free_port.h"
#include "support/transfer.h"
#include "tunnel_fixture.h"

namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<platform::TcpConnection> connectLocal(std::uint16_t port) {
    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(port), 5s);
    EXPECT_TRUE(connection) << connection.error().text();
    return connection ? std::move(*connection) : nullptr;
}

using testsupport::roundTrip;

// Runs `onTimeout` unless the returned alarm is destroyed within `limit`:
// closing what a test waits on keeps a tunnel that holds it from holding the test.
common::Alarm closeAfter(std::chrono::seconds limit, std::function<void()> onTimeout) {
    return common::Alarm(std::chrono::steady_clock::now() + limit, std::move(onTimeout));
}

// One byte out and the same byte back, within 10 s (the connection is closed
// here after that, so that a tunnel that holds it cannot hold the test).
bool echoesAByte(platform::TcpConnection& connection) {
    const auto limit = closeAfter(10s, [&] { connection.close(); });
    const std::uint8_t sent = 42;
    std::uint8_t back = 0;
    if (!connection.write(std::span(&sent, 1))) return false;
    auto n = connection.read(std::span(&back, 1));
    return n && *n == 1 && back == sent;
}

// A tunnel of the parameter's layout whose far end is `echo` and whose entry,
// where the test connects, is `entry`: on this machine for a forward tunnel,
// on the server for a reverse one.
class Forwarding : public TunnelTest, public ::testing::WithParamInterface<const char*> {
protected:
    common::Result<std::shared_ptr<Tunnel>> startToEcho(const testsupport::EchoServer& echo, std::uint16_t entry) {
        return std::string(GetParam()) == "Reverse" ? start(echo.port(), entry, "Reverse")
                                                    : start(entry, echo.port(), "Forward");
    }
};

TEST_P(Forwarding, CarriesBulkDataBothWays) {
    struct Case {
        const char* name;
        std::vector<std::string> serverConfig;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"plain", {}, 64 * 1024 * 1024},
        // Both directions go on while the server re-keys, many times over:
        // what we send meanwhile waits for the new keys, and nothing is lost.
        {"through the server's key exchanges", {"RekeyLimit 1M"}, 16 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startServer({.configLines = c.serverConfig}));
        testsupport::EchoServer echo;
        const auto entry = testsupport::freeLoopbackPort();
        auto tunnel = startToEcho(echo, entry);
        ASSERT_TRUE(tunnel) << tunnel.error().text() << "\n" << server->log();
        auto first = nextEvent(**tunnel);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->State, StateConnected);
        EXPECT_EQ(first->Reason, "connected to " + server->address());

        auto connection = connectLocal(entry);
        ASSERT_TRUE(connection);
        const auto outcome = roundTrip(*connection, c.bytes, 11);
        EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error;
        EXPECT_EQ((*tunnel)->State(), StateConnected);
        (*tunnel)->Stop();
    }
}

TEST_P(Forwarding, ManyConcurrentConnectionsKeepTheirOwnBytes) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = startToEcho(echo, entry);
    ASSERT_TRUE(tunnel) << tunnel.error().text();

    constexpr int connections = 200;
    std::vector<testsupport::EchoOutcome> outcomes(connections);
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < connections; ++i) {
            clients.emplace_back([&, i] {
                auto connection = connectLocal(entry);
                if (connection) outcomes[i] = roundTrip(*connection, 96 * 1024 + i, 1000 + i);
            });
        }
    }
    for (int i = 0; i < connections; ++i) {
        EXPECT_TRUE(outcomes[i].matches) << "connection " << i << ": " << outcomes[i].received << " "
                                         << outcomes[i].error;
    }
    (*tunnel)->Stop();
}

// One thread carries every connection of a tunnel, so one whose client has
// stopped reading must leave the others moving: its bytes wait for it alone.
TEST_P(Forwarding, AClientThatStopsReadingHoldsUpNoOtherConnection) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = startToEcho(echo, entry);
    ASSERT_TRUE(tunnel) << tunnel.error().text();

    // Far more than all the buffers on the way hold, none of its echo read.
    auto stalled = connectLocal(entry);
    ASSERT_TRUE(stalled);
    constexpr int blocks = 256;
    std::atomic<int> sent{0};
    std::jthread sender([&] {
        const std::vector<std::uint8_t> block(1024 * 1024, 'x');
        for (int i = 0; i < blocks && stalled->write(block); ++i) ++sent;
    });
    // Closed before the sender is joined, however the test ends.
    struct CloseOnExit {
        platform::TcpConnection& connection;
        ~CloseOnExit() { connection.close(); }
    } closeOnExit{*stalled};
    // Until the sender is held up: its count stops moving.
    int last = -1;
    (void)testsupport::eventually(
        [&] {
            const int now = sent;
            return std::exchange(last, now) == now || now >= blocks;
        },
        20s, 200ms);
    ASSERT_LT(sent.load(), blocks) << "the stalled connection's buffers never filled";

    auto other = connectLocal(entry);
    ASSERT_TRUE(other);
    EXPECT_TRUE(echoesAByte(*other));
    const auto otherLimit = closeAfter(30s, [&] { other->close(); });
    EXPECT_TRUE(roundTrip(*other, 256 * 1024, 3).matches);
    (*tunnel)->Stop();
}

// What arrives from the server goes straight to the local socket while it
// takes it, and through the forwarding loop when it is full. A reader that
// keeps pausing makes the two take turns many times over; its bytes must
// still all come, in order, and the server's window must keep coming back.
TEST_P(Forwarding, AReaderThatKeepsPausingGetsEveryByteInOrder) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = startToEcho(echo, entry);
    ASSERT_TRUE(tunnel) << tunnel.error().text();

    auto connection = connectLocal(entry);
    ASSERT_TRUE(connection);
    const auto limit = closeAfter(60s, [&] { connection->close(); });
    constexpr std::size_t bytes = 24 * 1024 * 1024;
    std::size_t received = 0;
    int reads = 0;
    const auto outcome = testsupport::echoPattern(
        [&](auto data) { return connection->write(data); }, [] {},
        [&](std::span<std::uint8_t> buffer) -> common::Result<std::size_t> {
            if (received >= bytes) return std::size_t(0);
            // Uneven pieces, and a pause after every sixteenth.
            if (++reads % 16 == 0) std::this_thread::sleep_for(2ms);
            auto n = connection->read(buffer.first(std::min<std::size_t>(1000 + reads % 7 * 4099, bytes - received)));
            if (n) received += *n;
            return n;
        },
        bytes, 17);
    EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error;
    (*tunnel)->Stop();
}

// Room for both ends of every connection in this one process.
void allowDescriptors(rlim_t wanted) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// ThreadSanitizer looks for races, not for limits, and the test's echo server
// carries each connection on a thread of its own: a thousand of those take it
// minutes, so it gets a fifth of them.
#if defined(__SANITIZE_THREAD__)
constexpr int manyConnections = 200;
#else
constexpr int manyConnections = 1000;
#endif

TEST_P(Forwarding, AThousandOpenConnectionsAllEchoAndStopEndsThemAll) {
    constexpr int connections = manyConnections;
    ASSERT_NO_FATAL_FAILURE(allowDescriptors(8 * connections));
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = startToEcho(echo, entry);
    ASSERT_TRUE(tunnel) << tunnel.error().text();

    std::vector<std::unique_ptr<platform::TcpConnection>> open;
    for (int i = 0; i < connections; ++i) {
        open.push_back(connectLocal(entry));
        ASSERT_TRUE(open.back()) << "connection " << i;
    }
    // A tunnel that loses a connection must not hold the test: after a minute
    // every connection is closed, which ends any read below.
    const auto limit = closeAfter(60s, [&] {
        for (auto& connection : open) connection->close();
    });
    auto echoAll = [&](std::uint8_t mark) {
        int echoed = 0;
        for (auto& connection : open) (void)connection->write(std::span(&mark, 1));
        for (auto& connection : open) {
            std::uint8_t back = 0;
            auto n = connection->read(std::span(&back, 1));
            echoed += n && *n == 1 && back == mark;
        }
        return echoed;
    };
    EXPECT_EQ(echoAll('a'), connections);
    EXPECT_EQ(echoAll('b'), connections) << "every connection is still carried once all are open";

    (*tunnel)->Stop();
    int cut = 0;
    for (auto& connection : open) {
        std::uint8_t byte = 0;
        auto n = connection->read(std::span(&byte, 1));
        cut += !n || *n == 0;
    }
    EXPECT_EQ(cut, connections);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Forwarding, ::testing::Values("Forward", "Reverse"));

TEST_F(TunnelTest, EndOfStreamOnEitherSideClosesBothEnds) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(entry, echo.port(), "Forward");
    ASSERT_TRUE(tunnel) << tunnel.error().text();

    // Our half-close ends the whole connection: the reply side ends too.
    auto connection = connectLocal(entry);
    ASSERT_TRUE(connection);
    connection->closeWrite();
    std::uint8_t buffer[64];
    auto n = connection->read(buffer);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 0u);
    // The far end was dialled, though the echo server may not have taken
    // the connection from its queue yet.
    EXPECT_TRUE(testsupport::eventually([&] { return echo.connectionsSeen() > 0; }, 5s));
    EXPECT_EQ(echo.connectionsSeen(), 1);
    (*tunnel)->Stop();
}

TEST_F(TunnelTest, NothingListeningBehindTheTunnel) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    for (const char* type : {"Forward", "Reverse"}) {
        const auto entry = testsupport::freeLoopbackPort();
        const auto nobody = testsupport::freeLoopbackPort();
        auto tunnel = std::string(type) == "Reverse" ? start(nobody, entry, type) : start(entry, nobody, type);
        ASSERT_TRUE(tunnel) << type << ": " << tunnel.error().text();
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto connection = connectLocal(entry);
            ASSERT_TRUE(connection);
            std::uint8_t buffer[16];
            auto n = connection->read(buffer);
            EXPECT_TRUE(!n || *n == 0) << "the accepted connection is closed again";
            auto event = eventStartingWith(**tunnel, "dial remote: ");
            ASSERT_TRUE(event) << type;
            EXPECT_EQ(event->State, StateError);
        }
        EXPECT_EQ((*tunnel)->State(), StateConnected) << type << ": one failed connection is not the tunnel's";
        (*tunnel)->Stop();
    }
}

TEST_F(TunnelTest, ListenerFailures) {
    ASSERT_NO_FATAL_FAILURE(startServer({.configLines = {"PermitListen none"}}));
    auto taken = platform::TcpListener::listen("localhost:0");
    ASSERT_TRUE(taken);
    const auto port = (*taken)->port();
    auto forward = start(port, 1, "Forward");
    ASSERT_FALSE(forward);
    EXPECT_TRUE(forward.error().text().starts_with(
        "tunnel: start local listener: listen on localhost:" + std::to_string(port) + ": "))
        << forward.error().text();

    const auto remote = testsupport::freeLoopbackPort();
    auto reverse = start(1, remote, "Reverse");
    ASSERT_FALSE(reverse);
    EXPECT_TRUE(reverse.error().text().starts_with(
        "tunnel: start local listener: remote listen on localhost:" + std::to_string(remote) + ": "))
        << reverse.error().text();
}

TEST_F(TunnelTest, TypeIsReverseOnlyWhenExactlyReverse) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    for (const char* type : {"reverse", "", "Forward"}) {
        const auto entry = testsupport::freeLoopbackPort();
        auto tunnel = start(entry, echo.port(), type);
        ASSERT_TRUE(tunnel) << tunnel.error().text();
        auto connection = connectLocal(entry);
        ASSERT_TRUE(connection);
        EXPECT_TRUE(roundTrip(*connection, 1000, 5).matches) << "forward layout for \"" << type << "\"";
        (*tunnel)->Stop();
    }
}

TEST_F(TunnelTest, StopCutsOpenConnections) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(entry, echo.port(), "Forward");
    ASSERT_TRUE(tunnel);
    auto connection = connectLocal(entry);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(roundTrip(*connection, 100, 1).matches);
    (*tunnel)->Stop();
    std::uint8_t buffer[16];
    auto n = connection->read(buffer);
    EXPECT_TRUE(!n || *n == 0) << "the forwarded connection was cut";
    EXPECT_FALSE(platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s))
        << "the listener is closed";
}

TEST_F(TunnelTest, ConnectionsBeyondTheLimitAreTurnedAwayAndTheTunnelCarriesOn) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto limited = settings();
    limited.maxForwardedConnections = 3;
    auto tunnel = StartTunnel(server->address(), {TunnelDirection::forward, entry, "", echo.port()}, key(), limited);
    ASSERT_TRUE(tunnel) << tunnel.error().text();

    std::vector<std::unique_ptr<platform::TcpConnection>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(connectLocal(entry));
        ASSERT_TRUE(open.back());
        ASSERT_TRUE(echoesAByte(*open.back()));
    }
    auto turnedAway = connectLocal(entry);
    ASSERT_TRUE(turnedAway);
    std::uint8_t byte = 0;
    auto ended = turnedAway->read(std::span(&byte, 1));
    EXPECT_TRUE(!ended || *ended == 0) << "the fourth connection was closed at once";

    // Once one has gone its place is free again (as soon as its task ends).
    open.front()->close();
    const bool carried = testsupport::eventually(
        [&] {
            auto next = connectLocal(entry);
            if (!next || !echoesAByte(*next)) return false;
            open.push_back(std::move(next));
            return true;
        },
        10s, 100ms);
    EXPECT_TRUE(carried);
    for (std::size_t i = 1; i < open.size(); ++i) EXPECT_TRUE(echoesAByte(*open[i]));
    (*tunnel)->Stop();
}

// A forwarding loop that can no longer wait carries nothing any more, so
// the tunnel must drop, and be connected again, rather than stay "connected".
// poll refuses more sockets than the process may have open, which makes it
// fail here.
TEST_F(TunnelTest, AForwardingLoopThatCanNoLongerWaitDropsTheTunnel) {
#if defined(__SANITIZE_ADDRESS__)
    // UBSan, built with AddressSanitizer here, checks an object's type through
    // a pipe of its own; with no descriptor left it takes every object for a
    // bad one.
    GTEST_SKIP() << "the sanitizer's checks need descriptors that this test takes away";
#endif
    ASSERT_NO_FATAL_FAILURE(startServer());
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(entry, echo.port(), "Forward");
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    std::vector<std::unique_ptr<platform::TcpConnection>> open;
    for (int i = 0; i < 24; ++i) {
        open.push_back(connectLocal(entry));
        ASSERT_TRUE(open.back());
        ASSERT_TRUE(echoesAByte(*open.back()));
    }

    rlimit usual{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &usual), 0);
    std::optional<TunnelEvent> dropped;
    {
        struct Restore {
            const rlimit& limit;
            ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
        } restore{usual};
        rlimit fewer = usual;
        fewer.rlim_cur = 16;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
        const std::uint8_t byte = 1;
        ASSERT_TRUE(open.front()->write(std::span(&byte, 1)));  // wakes the loop
        dropped = eventStartingWith(**tunnel, "connection dropped: ", 10s);
    }
    ASSERT_TRUE(dropped) << "the tunnel stayed up with a loop that carries nothing";
    EXPECT_TRUE(dropped->Reason.starts_with("connection dropped: forwarding: poll: ")) << dropped->Reason;
    EXPECT_EQ((*tunnel)->State(), StateError);
    const auto limit = closeAfter(20s, [&] {
        for (auto& connection : open) connection->close();
    });
    // Each ends, once the echo of the waking byte, should it have come, is read.
    int closed = 0;
    for (auto& connection : open) {
        std::uint8_t byte = 0;
        common::Result<std::size_t> n = std::size_t(1);
        for (int read = 0; read < 2 && n && *n > 0; ++read) n = connection->read(std::span(&byte, 1));
        closed += !n || *n == 0;
    }
    EXPECT_EQ(closed, int(open.size()));
    (*tunnel)->Stop();
}

// A listener that never accepts, with its queue already full: a connection to
// it is neither taken nor refused, so the server never answers a channel
// open to it.
class UnansweringPort {
public:
    UnansweringPort() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 0) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener";
            return;
        }
        port_ = ntohs(address.sin_port);
        // Until a connection is no longer taken into the queue.
        for (int i = 0; i < 16; ++i) {
            auto queued = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(port_), 300ms);
            if (!queued) return;
            queued_.push_back(std::move(*queued));
        }
        ADD_FAILURE() << "the listener's queue never filled";
    }
    ~UnansweringPort() {
        if (socket_ >= 0) ::close(socket_);
    }
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<platform::TcpConnection>> queued_;
};

TEST_F(TunnelTest, AChannelOpenTheServerNeverAnswersEndsAtItsDeadlineAndStopEndsOneUnderWay) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    UnansweringPort far;
    ASSERT_NE(far.port(), 0);
    const auto entry = testsupport::freeLoopbackPort();
    auto patient = settings();
    patient.channelOpenTimeout = 500ms;
    auto tunnel = StartTunnel(server->address(), {TunnelDirection::forward, entry, "", far.port()}, key(), patient);
    ASSERT_TRUE(tunnel) << tunnel.error().text();

    auto waiting = connectLocal(entry);
    ASSERT_TRUE(waiting);
    const auto waitingLimit = closeAfter(20s, [&] { waiting->close(); });
    const auto event = eventStartingWith(**tunnel, "dial remote: ", 10s);
    ASSERT_TRUE(event) << "the open's deadline passed unnoticed";
    EXPECT_EQ(event->Reason, "dial remote: ssh: no answer to the channel open in time");
    std::uint8_t byte = 0;
    auto n = waiting->read(std::span(&byte, 1));
    EXPECT_TRUE(!n || *n == 0) << "the connection was closed with its open";
    EXPECT_EQ((*tunnel)->State(), StateConnected) << "one unanswered open is not the tunnel's failure";

    auto underWay = connectLocal(entry);
    ASSERT_TRUE(underWay);
    const auto underWayLimit = closeAfter(20s, [&] { underWay->close(); });
    ASSERT_TRUE(underWay->write(std::span(&byte, 1)));
    (*tunnel)->Stop();
    n = underWay->read(std::span(&byte, 1));
    EXPECT_TRUE(!n || *n == 0) << "Stop closed a connection whose open was under way";
}

}  // namespace
}  // namespace tunnel::testing
