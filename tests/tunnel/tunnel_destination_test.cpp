#include <gtest/gtest.h>

#include <chrono>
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

TEST_F(TunnelTest, ALoginAndPortTypedAreTheOnesUsedAndNameTheKnownHost) {
    startServer({.port = 2222, .login = "tarnovale-alt"});
    const testsupport::EchoServer echo;
    const std::uint16_t entry = testsupport::freeLoopbackPort();
    const std::string typed = "tarnovale-alt@" + server->address() + ":2222";
    auto tunnel = StartTunnel(typed, {TunnelDirection::forward, entry, "", echo.port()}, key(), settings());
    ASSERT_TRUE(tunnel) << tunnel.error().text() << "\n" << server->log();
    EXPECT_EQ(nextEvent(**tunnel)->Reason, "connected to " + typed);

    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
    ASSERT_TRUE(connection) << connection.error().text();
    const common::Alarm limit(std::chrono::steady_clock::now() + 30s, [&] { (*connection)->close(); });
    const auto outcome = testsupport::roundTrip(**connection, 256 * 1024, 7);
    EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error;
    (*tunnel)->Stop();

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
