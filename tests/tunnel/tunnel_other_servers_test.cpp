#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <tuple>

#include "platform/in_memory_registry.h"
#include "platform/tcp.h"
#include "support/asyncssh.h"
#include "support/dropbear.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/transfer.h"
#include "tunnel/tunnel.h"

// Servers other than OpenSSH's, as users meet them:
// - Dropbear as Debian ships it (and routers run it), with an Ed25519 host
//   key and no other. It lists RSA signatures among its host key algorithms
//   all the same, so a client that prefers RSA picks one the server cannot
//   make, and the server hangs up in the middle of the handshake.
// - asyncssh, which re-keys by its byte count while data flows and, unlike
//   OpenSSH, goes on sending channel data between its KEXINIT and its
//   NEWKEYS.
// A tunnel through each carries every byte both ways, through dozens of
// re-keys for asyncssh, and answers keep-alives all along.
namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

// Small enough for dozens of re-keys in the transfer below.
constexpr std::uint64_t rekeyBytes = 256 * 1024;

struct RunningServer {
    std::shared_ptr<void> holder;  // the server runs as long as this lives
    std::string address;
    std::string clientKeyPath;
    std::function<std::string()> log;
};

template <typename Server>
common::Result<RunningServer> running(common::Result<std::unique_ptr<Server>> started) {
    if (!started) return std::unexpected(started.error());
    std::shared_ptr<Server> server = std::move(*started);
    return RunningServer{server, server->address(), server->clientKeyPath(), [server] { return server->log(); }};
}

struct OtherServer {
    const char* name;
    std::function<common::Result<RunningServer>()> start;
};

void PrintTo(const OtherServer& server, std::ostream* out) { *out << server.name; }

const OtherServer otherServers[] = {
    {"Dropbear", [] { return running(testsupport::Dropbear::start()); }},
    {"Asyncssh", [] { return running(testsupport::AsyncsshServer::start(rekeyBytes)); }},
};

class AgainstOtherServers : public ::testing::TestWithParam<std::tuple<OtherServer, const char*>> {};

TEST_P(AgainstOtherServers, TunnelCarriesEveryByteBothWaysAndStaysUp) {
    const auto& [kind, layout] = GetParam();
    auto server = kind.start();
    ASSERT_TRUE(server) << server.error().text();
    platform::InMemoryRegistry registry;
    RegistryKnownHosts knownHosts{registry};
    TunnelSettings settings;
    settings.knownHosts = &knownHosts;
    settings.keepAlivePeriod = 300ms;  // the server's answers to them are part of what is tested
    settings.connectTimeout = 10s;

    testsupport::EchoServer echo;
    const bool reverse = std::string(layout) == "Reverse";
    const auto entry = testsupport::freeLoopbackPort();
    const std::string key = testsupport::readFile(server->clientKeyPath);
    auto tunnel = reverse ? StartTunnel(server->address, echo.port(), entry, TunnelDirection::reverse, key, settings)
                          : StartTunnel(server->address, entry, echo.port(), TunnelDirection::forward, key, settings);
    ASSERT_TRUE(tunnel) << tunnel.error().text() << "\n" << server->log();

    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
    ASSERT_TRUE(connection) << connection.error().text();
    constexpr std::size_t bytes = 8 * 1024 * 1024;
    const auto outcome = testsupport::roundTrip(**connection, bytes, 7);
    EXPECT_TRUE(outcome.matches) << outcome.received << " " << outcome.error << "\n" << server->log();

    std::this_thread::sleep_for(1s);  // a few keep-alive probes
    EXPECT_EQ((*tunnel)->State(), StateConnected) << server->log();
    (*tunnel)->Stop();
}

INSTANTIATE_TEST_SUITE_P(ServersAndLayouts, AgainstOtherServers,
                         ::testing::Combine(::testing::ValuesIn(otherServers), ::testing::Values("Forward", "Reverse")),
                         [](const auto& tested) {
                             return std::string(std::get<0>(tested.param).name) + std::get<1>(tested.param);
                         });

}  // namespace
}  // namespace tunnel::testing
