#include <gtest/gtest.h>

#include <thread>

#include "platform/in_memory_registry.h"
#include "platform/tcp.h"
#include "support/asyncssh.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/transfer.h"
#include "tunnel/tunnel.h"

// asyncssh re-keys by its byte count while data flows and, unlike OpenSSH,
// goes on sending channel data between its KEXINIT and its NEWKEYS. A
// tunnel through it must carry every byte through many such re-keys.
namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

// Small enough for dozens of re-keys in the transfer below.
constexpr std::uint64_t rekeyBytes = 256 * 1024;

class AgainstAsyncssh : public ::testing::TestWithParam<const char*> {};

TEST_P(AgainstAsyncssh, TunnelCarriesEveryByteThroughTheServersReKeys) {
    auto server = testsupport::AsyncsshServer::start(rekeyBytes);
    ASSERT_TRUE(server) << server.error().text();
    platform::InMemoryRegistry registry;
    RegistryKnownHosts knownHosts{registry};
    TunnelSettings settings;
    settings.knownHosts = &knownHosts;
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
    const auto outcome = testsupport::roundTrip(**connection, bytes, 11);
    EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error << "\n" << (*server)->log();
    EXPECT_EQ((*tunnel)->State(), StateConnected) << (*server)->log();
    (*tunnel)->Stop();
}

INSTANTIATE_TEST_SUITE_P(Layouts, AgainstAsyncssh, ::testing::Values("Forward", "Reverse"));

}  // namespace
}  // namespace tunnel::testing
