#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/in_memory_registry.h"
#include "ssh/keys/fixed_keys.h"
#include "ssh/keys/private_key.h"
#include "support/free_port.h"
#include "support/scripted_ssh_server.h"
#include "tunnel/known_hosts.h"
#include "tunnel/tunnel.h"

// tinysshd answers every global request with SSH_MSG_UNIMPLEMENTED. That is
// its answer: the keep-alive takes it as a sign of life, and a reverse
// tunnel's forward is refused at once, as by a REQUEST_FAILURE.
namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;

class AgainstAServerThatImplementsNoGlobalRequest : public ::testing::Test {
protected:
    void SetUp() override {
        auto hostKey = ssh::keys::parsePrivateKey(ssh::keys::fixedkeys::ed25519Private);
        ASSERT_TRUE(hostKey) << hostKey.error().text();
        auto started = testsupport::ScriptedSshServer::startOnPort22(*hostKey);
        ASSERT_TRUE(started) << started.error().text();
        server = std::move(*started);
        server->answerGlobalRequestsUnimplemented(true);
        settings.knownHosts = &knownHosts;
        settings.connectTimeout = 10s;
        // A probe left unanswered would drop the tunnel well within the time watched.
        settings.keepAlivePeriod = 100ms;
        settings.keepAliveTimeout = 300ms;
    }

    // Bounded, so that a start that waits for an answer that never comes fails the test.
    common::Result<std::shared_ptr<Tunnel>> start(TunnelDirection direction) {
        auto pending = std::async(std::launch::async, [&] {
            return StartTunnel(server->host(), {direction, testsupport::freeLoopbackPort(), "", 8080},
                               std::string(ssh::keys::fixedkeys::ecdsaP256Private), settings);
        });
        if (pending.wait_for(20s) != std::future_status::ready) server.reset();  // ends the session
        return pending.get();
    }

    std::unique_ptr<testsupport::ScriptedSshServer> server;
    platform::InMemoryRegistry registry;
    RegistryKnownHosts knownHosts{registry};
    TunnelSettings settings;
};

TEST_F(AgainstAServerThatImplementsNoGlobalRequest, TheKeepAliveTakesItsAnswerAndTheTunnelStaysUp) {
    auto tunnel = start(TunnelDirection::forward);
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ((*tunnel)->State(), StateConnected) << "after " << (i + 1) * 100 << " ms";
    }
    (*tunnel)->Stop();
}

TEST_F(AgainstAServerThatImplementsNoGlobalRequest, AReverseTunnelIsRefusedAtOnce) {
    settings.keepAliveTimeout = 30s;  // the refusal must not wait for the keep-alive
    auto tunnel = start(TunnelDirection::reverse);
    ASSERT_FALSE(tunnel);
    EXPECT_TRUE(common::isCode(tunnel.error(), common::ErrorCode::remoteForwardRefused)) << tunnel.error().text();
}

}  // namespace
}  // namespace tunnel::testing
