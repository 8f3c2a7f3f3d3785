// The tunnel engine on Winsock, under Wine, against the sshd that scripts/test
// starts with scripts/sshd-fixture before the Windows suite.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/in_memory_registry.h"
#include "platform/tcp.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/transfer.h"
#include "tunnel/tunnel.h"

namespace tunnel {
namespace {

using namespace std::chrono_literals;

// Both directions run in turn against one sshd and share the known hosts, so the second pass meets
// the host key recorded by the first.
TEST(TunnelOnWindows, ForwardAndReverseCarryDataBothWays) {
    const char* address = std::getenv("TARNOVALE_SSHD_ADDRESS");
    const char* keyFile = std::getenv("TARNOVALE_SSHD_KEY_FILE");
    // Both variables are needed; with either one missing the test is skipped, not failed.
    if (address == nullptr || keyFile == nullptr) GTEST_SKIP() << "no sshd handed over by scripts/test";
    const std::string key = testsupport::readFile(keyFile);
    ASSERT_FALSE(key.empty()) << keyFile;

    // The registry, the store and the settings are declared before the loop, so they outlive each
    // tunnel that uses them.
    platform::InMemoryRegistry registry;
    RegistryKnownHosts knownHosts(registry);
    TunnelSettings settings;
    settings.knownHosts = &knownHosts;
    testsupport::EchoServer echo;

    for (const char* type : {"Forward", "Reverse"}) {
        const auto entry = testsupport::freeLoopbackPort();
        const bool reverse = std::string(type) == "Reverse";
        // The local port comes before the remote one. Forward listens locally on entry and Reverse
        // listens on the server's side, so the ports swap, and in both cases a client of entry
        // reaches the echo server.
        auto tunnel = reverse ? StartTunnel(address, echo.port(), entry, tunnelDirection(type), key, settings)
                              : StartTunnel(address, entry, echo.port(), tunnelDirection(type), key, settings);
        ASSERT_TRUE(tunnel) << type << ": " << tunnel.error().text();
        auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 10s);
        ASSERT_TRUE(connection) << connection.error().text();
        // That is 8,388,608 bytes each way.
        constexpr std::size_t bytes = 8 * 1024 * 1024;
        const auto outcome = testsupport::roundTrip(**connection, bytes, 9);
        EXPECT_TRUE(outcome.matches) << type << ": " << outcome.received << " " << outcome.error;
        (*tunnel)->Stop();
    }
}

}  // namespace
}  // namespace tunnel
