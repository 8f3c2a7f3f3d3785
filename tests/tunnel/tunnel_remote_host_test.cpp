#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/alarm.h"
#include "platform/tcp.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/transfer.h"
#include "tunnel_fixture.h"

// A forward tunnel reaches the host its record names, as the server resolves
// it, and not the server's own localhost.
namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

// A second address on loopback that the server reaches.
constexpr const char* elsewhere = "127.0.0.5";

TEST_F(TunnelTest, AForwardTunnelReachesTheHostItsRecordNames) {
    startServer({.port = 2222, .login = "tarnovale-alt"});
    const testsupport::EchoServer echo(std::string(elsewhere) + ":0");
    // A tunnel that went to localhost instead would find nothing there.
    ASSERT_FALSE(platform::TcpConnection::connect("127.0.0.1:" + std::to_string(echo.port()), 2s));
    const std::uint16_t entry = testsupport::freeLoopbackPort();
    auto tunnel = StartTunnel("tarnovale-alt@" + server->address() + ":2222",
                              {TunnelDirection::forward, entry, elsewhere, echo.port()}, key(), settings());
    ASSERT_TRUE(tunnel) << tunnel.error().text() << "\n" << server->log();

    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
    ASSERT_TRUE(connection) << connection.error().text();
    const common::Alarm limit(std::chrono::steady_clock::now() + 30s, [&] { (*connection)->close(); });
    const auto outcome = testsupport::roundTrip(**connection, 256 * 1024, 7);
    EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error;
    (*tunnel)->Stop();
    EXPECT_NE(server->log().find("target " + std::string(elsewhere) + " port " + std::to_string(echo.port())),
              std::string::npos)
        << server->log();
}

// The server cannot resolve the host: that one connection is closed and the
// tunnel carries on.
TEST_F(TunnelTest, AHostTheServerCannotReachEndsOnlyItsConnection) {
    startServer();
    const std::uint16_t entry = testsupport::freeLoopbackPort();
    auto tunnel = StartTunnel(server->address(), {TunnelDirection::forward, entry, "no-such-host.invalid", 80}, key(),
                              settings());
    ASSERT_TRUE(tunnel) << tunnel.error().text() << "\n" << server->log();
    ASSERT_EQ(nextEvent(**tunnel)->State, StateConnected);

    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
    ASSERT_TRUE(connection) << connection.error().text();
    const common::Alarm limit(std::chrono::steady_clock::now() + 30s, [&] { (*connection)->close(); });
    std::uint8_t byte = 0;
    auto read = (*connection)->read(std::span(&byte, 1));
    EXPECT_TRUE(!read || *read == 0) << "the connection is closed without data";
    EXPECT_EQ((*tunnel)->State(), StateConnected);
    (*tunnel)->Stop();
}

}  // namespace
}  // namespace tunnel::testing
