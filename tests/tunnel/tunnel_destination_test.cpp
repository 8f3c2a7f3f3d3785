#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "common/alarm.h"
#include "platform/tcp.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/transfer.h"
#include "tunnel_fixture.h"

// The login and port the server text names reach the server, and the host
// key is known under the address dialled.
namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

// Reads exactly `wanted` bytes; false when the stream ends or fails first.
bool readExactly(platform::TcpConnection& connection, std::span<std::uint8_t> wanted) {
    for (std::size_t got = 0; got < wanted.size();) {
        auto n = connection.read(wanted.subspan(got));
        if (!n || *n == 0) return false;
        got += *n;
    }
    return true;
}

// Asks the SOCKS proxy on the other end of `connection` for 127.0.0.1 at
// `port`; true once it has said yes.
bool socksConnect(platform::TcpConnection& connection, std::uint16_t port) {
    const std::uint8_t greeting[] = {5, 1, 0};
    const std::uint8_t request[] = {5, 1, 0, 1, 127, 0, 0, 1, std::uint8_t(port >> 8), std::uint8_t(port)};
    std::uint8_t choice[2] = {};
    std::uint8_t reply[10] = {};
    return connection.write(greeting) && readExactly(connection, choice) && choice[0] == 5 && choice[1] == 0 &&
           connection.write(request) && readExactly(connection, reply) && reply[1] == 0;
}

// Each type of tunnel comes up with the login and port typed and carries
// bytes: where the test connects and what it asks for there differ.
TEST_F(TunnelTest, EveryTypeComesUpWithTheLoginAndPortTypedUnderThatKnownHost) {
    startServer({.port = 2222, .login = "tarnovale-alt"});
    const testsupport::EchoServer echo;
    const std::string typed = "tarnovale-alt@" + server->address() + ":2222";
    for (const TunnelDirection direction :
         {TunnelDirection::forward, TunnelDirection::reverse, TunnelDirection::dynamic}) {
        SCOPED_TRACE(int(direction));
        const std::uint16_t entry = testsupport::freeLoopbackPort();
        const bool reverse = direction == TunnelDirection::reverse;
        // A reverse tunnel's entry is the server's listener, on this machine's loopback too.
        const Forwarding forwarding =
            reverse ? Forwarding{direction, echo.port(), "", entry} : Forwarding{direction, entry, "", echo.port()};
        auto tunnel = StartTunnel(typed, forwarding, key(), settings());
        ASSERT_TRUE(tunnel) << tunnel.error().text() << "\n" << server->log();
        EXPECT_EQ(nextEvent(**tunnel)->Reason, "connected to " + typed);

        auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
        ASSERT_TRUE(connection) << connection.error().text();
        const common::Alarm limit(std::chrono::steady_clock::now() + 30s, [&] { (*connection)->close(); });
        if (direction == TunnelDirection::dynamic) {
            ASSERT_TRUE(socksConnect(**connection, echo.port()));
        }
        const auto outcome = testsupport::roundTrip(**connection, 256 * 1024, 7);
        EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error;
        (*tunnel)->Stop();
    }

    EXPECT_NE(server->log().find("Accepted publickey for tarnovale-alt"), std::string::npos);
    EXPECT_FALSE(knownHosts.recorded(server->address() + ":2222").empty());
    EXPECT_TRUE(knownHosts.recorded(server->address() + ":22").empty());
}

TEST_F(TunnelTest, WithoutALoginTypedTheTunnelLogsInAsCorvix) {
    startServer({.port = 2222, .login = "tarnovale-alt"});
    auto tunnel = StartTunnel(server->address() + ":2222",
                              {TunnelDirection::forward, testsupport::freeLoopbackPort(), "", 1234}, key(), settings());
    ASSERT_FALSE(tunnel);
    EXPECT_TRUE(common::isCode(tunnel.error(), common::ErrorCode::authenticationRefused)) << tunnel.error().text();
    EXPECT_NE(server->log().find("User corvix from 127.0.0.1 not allowed"), std::string::npos) << server->log();
}

TEST_F(TunnelTest, AServerTextThatDoesNotParseDialsNothing) {
    startServer();
    auto tunnel = StartTunnel("corvix@" + server->address() + ":0",
                              {TunnelDirection::forward, testsupport::freeLoopbackPort(), "", 1234}, key(), settings());
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(tunnel.error().text(), "tunnel: Server \"corvix@" + server->address() +
                                         ":0\" has the port \"0\", which is not a number from 1 to 65535.");
    EXPECT_EQ(server->log().find("Connection from"), std::string::npos);
}

}  // namespace
}  // namespace tunnel::testing
