#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/in_memory_registry.h"
#include "platform/tcp.h"
#include "support/dropbear.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/transfer.h"
#include "tunnel/tunnel.h"

// Dropbear as Debian ships it (and routers run it), with an Ed25519 host key
// and no other. It lists RSA signatures among its host key algorithms all the
// same, so a client that prefers RSA picks one the server cannot make, and
// the server hangs up in the middle of the handshake.
namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

class AgainstDropbear : public ::testing::TestWithParam<const char*> {};

TEST_P(AgainstDropbear, TunnelWithAnEd25519OnlyServerCarriesDataBothWays) {
    auto server = testsupport::Dropbear::start();
    ASSERT_TRUE(server) << server.error().text();
    platform::InMemoryRegistry registry;
    RegistryKnownHosts knownHosts{registry};
    TunnelSettings settings;
    settings.knownHosts = &knownHosts;
    settings.keepAlivePeriod = 300ms;  // dropbear's answers to them are part of what is tested
    settings.connectTimeout = 10s;

    testsupport::EchoServer echo;
    const bool reverse = std::string(GetParam()) == "Reverse";
    const auto entry = testsupport::freeLoopbackPort();
    const std::string key = testsupport::readFile((*server)->clientKeyPath());
    auto tunnel = reverse ? StartTunnel((*server)->address(), echo.port(), entry, "Reverse", key, settings)
                          : StartTunnel((*server)->address(), entry, echo.port(), "Forward", key, settings);
    ASSERT_TRUE(tunnel) << tunnel.error().text() << "\n" << (*server)->log();

    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
    ASSERT_TRUE(connection) << connection.error().text();
    constexpr std::size_t bytes = 8 * 1024 * 1024;
    const auto outcome = testsupport::roundTrip(**connection, bytes, 7);
    EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error << "\n" << (*server)->log();

    std::this_thread::sleep_for(1s);  // a few keep-alive probes
    EXPECT_EQ((*tunnel)->State(), StateConnected) << (*server)->log();
    (*tunnel)->Stop();
}

INSTANTIATE_TEST_SUITE_P(Layouts, AgainstDropbear, ::testing::Values("Forward", "Reverse"));

}  // namespace
}  // namespace tunnel::testing
