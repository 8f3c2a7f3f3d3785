#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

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
// re-keys for asyncssh, and answers keep-alives all along, and many
// connections at once, each served in its turn while the SSH connection's
// socket fills and empties, all run to their end.
namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

// Small enough for dozens of re-keys in the transfers below.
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
    // Only asyncssh is told when to re-key; the others re-key as they do.
    std::function<common::Result<RunningServer>(std::uint64_t rekeyBytes)> start;
};

void PrintTo(const OtherServer& server, std::ostream* out) { *out << server.name; }

const OtherServer otherServers[] = {
    {"Dropbear", [](std::uint64_t) { return running(testsupport::Dropbear::start()); }},
    {"Asyncssh", [](std::uint64_t rekey) { return running(testsupport::AsyncsshServer::start(rekey)); }},
};

class AgainstOtherServers : public ::testing::TestWithParam<std::tuple<OtherServer, const char*>> {
protected:
    // A tunnel through the server to `echo`, entered at the returned port.
    common::Result<std::shared_ptr<Tunnel>> startToEcho(const RunningServer& server,
                                                        const testsupport::EchoServer& echo, std::uint16_t entry) {
        settings_.knownHosts = &knownHosts_;
        settings_.keepAlivePeriod = 300ms;  // the server's answers to them are part of what is tested
        settings_.connectTimeout = 10s;
        const bool reverse = std::string(std::get<1>(GetParam())) == "Reverse";
        const std::string key = testsupport::readFile(server.clientKeyPath);
        return reverse
                   ? StartTunnel(server.address, {TunnelDirection::reverse, echo.port(), "", entry}, key, settings_)
                   : StartTunnel(server.address, {TunnelDirection::forward, entry, "", echo.port()}, key, settings_);
    }

private:
    platform::InMemoryRegistry registry_;
    RegistryKnownHosts knownHosts_{registry_};
    TunnelSettings settings_;
};

TEST_P(AgainstOtherServers, TunnelCarriesEveryByteBothWaysAndStaysUp) {
    auto server = std::get<0>(GetParam()).start(rekeyBytes);
    ASSERT_TRUE(server) << server.error().text();
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = startToEcho(*server, echo, entry);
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

// Closes the connections it holds once `limit` has passed, unless dismissed
// first: a connection that stalls fails its round instead of hanging it.
class StallBreaker {
public:
    explicit StallBreaker(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, limit, [&] { return dismissed_; })) return;
              for (auto* connection : held_) connection->close();
          }) {}
    ~StallBreaker() {
        {
            std::lock_guard lock(mutex_);
            dismissed_ = true;
        }
        changed_.notify_all();
    }
    void hold(platform::TcpConnection& connection) {
        std::lock_guard lock(mutex_);
        held_.push_back(&connection);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool dismissed_ = false;
    std::vector<platform::TcpConnection*> held_;
    std::jthread thread_;  // last: it starts once the members above exist
};

// Twenty connections of a mebibyte each at once keep the SSH connection's
// socket full, so each waits its turn for room in it and for the channel's
// window; a turn that found no room must not lose the connection's place,
// or it waits for ever while the server has nothing more to say. A stall
// showed in about half the rounds, so several rounds run.
TEST_P(AgainstOtherServers, TwentyConnectionsOfAMebibyteAtOnceAllComeBack) {
    auto server = std::get<0>(GetParam()).start(1024 * 1024);
    ASSERT_TRUE(server) << server.error().text();
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = startToEcho(*server, echo, entry);
    ASSERT_TRUE(tunnel) << tunnel.error().text() << "\n" << server->log();

    constexpr int rounds = 4;
    constexpr int connections = 20;
    constexpr std::size_t bytes = 1024 * 1024;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        std::vector<testsupport::EchoOutcome> outcomes(connections);
        // They outlive the breaker, which may close them.
        std::vector<std::unique_ptr<platform::TcpConnection>> opened(connections);
        {
            StallBreaker breaker(30s);
            std::vector<std::jthread> clients;
            for (int i = 0; i < connections; ++i) {
                clients.emplace_back([&, i] {
                    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 5s);
                    if (!connection) {
                        outcomes[i].error = connection.error().text();
                        return;
                    }
                    opened[i] = std::move(*connection);
                    breaker.hold(*opened[i]);
                    outcomes[i] = testsupport::roundTrip(*opened[i], bytes, 100 * round + i);
                });
            }
        }
        for (int i = 0; i < connections; ++i) {
            EXPECT_TRUE(outcomes[i].matches)
                << "round " << round << ", connection " << i << ": " << outcomes[i].received << " of " << bytes
                << " came back " << outcomes[i].error;
        }
    }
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
