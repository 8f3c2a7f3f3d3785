#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/in_memory_registry.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "tunnel/tunnel.h"

namespace tunnel::testing {

// A private sshd that accepts the fixture's key, and a known-hosts store of
// the test's own on an in-memory registry.
class TunnelTest : public ::testing::Test {
protected:
    void startServer(testsupport::SshdOptions options = {});
    TunnelSettings settings();
    common::Result<std::shared_ptr<Tunnel>> start(std::uint16_t localPort, std::uint16_t remotePort,
                                                  const std::string& type);
    std::string key() const { return testsupport::readFile(server->clientKeyPath()); }

    // The next event, waiting at most `limit`.
    static std::optional<TunnelEvent> nextEvent(Tunnel& tunnel,
                                                std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Events until one whose reason starts with `prefix`; empty when none came in time.
    static std::optional<TunnelEvent> eventStartingWith(Tunnel& tunnel, const std::string& prefix,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(20));

    std::unique_ptr<testsupport::Sshd> server;
    platform::InMemoryRegistry registry;
    RegistryKnownHosts knownHosts{registry};
    std::chrono::milliseconds keepAlivePeriod{std::chrono::milliseconds(300)};
};

}  // namespace tunnel::testing
