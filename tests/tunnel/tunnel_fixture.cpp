#include "tunnel_fixture.h"

namespace tunnel::testing {

void TunnelTest::startServer(testsupport::SshdOptions options) {
    auto started = testsupport::Sshd::start(std::move(options));
    // A failure here only returns from this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
}

TunnelSettings TunnelTest::settings() {
    TunnelSettings s;
    // Borrowed: the fixture's store must outlive whatever uses these settings.
    s.knownHosts = &knownHosts;
    s.keepAlivePeriod = keepAlivePeriod;
    s.connectTimeout = std::chrono::seconds(10);
    return s;
}

common::Result<std::shared_ptr<Tunnel>> TunnelTest::start(std::uint16_t localPort, std::uint16_t remotePort,
                                                          const std::string& type) {
    return StartTunnel(server->address(), {tunnelDirection(type), localPort, "", remotePort}, key(), settings());
}

std::optional<TunnelEvent> TunnelTest::nextEvent(Tunnel& tunnel, std::chrono::milliseconds limit) {
    return tunnel.StateChannel().receiveFor(limit);
}

std::optional<TunnelEvent> TunnelTest::eventStartingWith(Tunnel& tunnel, const std::string& prefix,
                                                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int events = 0; events < 1000; ++events) {
        // Each wait gets only what remains: with a 10 s limit, a non-matching event after 4 s
        // leaves 6 s. Skipped events are consumed, so later calls cannot find them.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto event = nextEvent(tunnel, left);
        if (!event) return std::nullopt;
        if (event->Reason.starts_with(prefix)) return event;
    }
    return std::nullopt;
}

}  // namespace tunnel::testing
