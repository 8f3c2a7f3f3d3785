#include "tunnel/tunnel.h"

#include "tunnel/ssh_tunnel.h"

#include "ssh/keys/private_key.h"

namespace tunnel {

SshTunnel::SshTunnel(std::string server, std::uint16_t localPort, std::uint16_t remotePort, TunnelDirection direction,
                     std::string key, TunnelSettings settings)
    : server(std::move(server)),
      localPort(localPort),
      remotePort(remotePort),
      direction(direction),
      key(std::move(key)),
      settings(settings) {}

SshTunnel::~SshTunnel() {
    if (beginStop()) endTasks();
}

std::string dialAddress(const std::string& server) { return server + ":22"; }

common::Result<std::shared_ptr<Tunnel>> StartTunnel(std::string server, std::uint16_t localPort,
                                                    std::uint16_t remotePort, TunnelDirection direction,
                                                    std::string key, TunnelSettings settings) {
    return SshTunnel::start(std::move(server), localPort, remotePort, direction, std::move(key), settings);
}

common::Result<std::shared_ptr<SshTunnel>> SshTunnel::start(std::string server, std::uint16_t localPort,
                                                            std::uint16_t remotePort, TunnelDirection direction,
                                                            std::string key, TunnelSettings settings) {
    auto tunnel =
        std::make_shared<SshTunnel>(std::move(server), localPort, remotePort, direction, std::move(key), settings);
    tunnel->setState(StateDisconnected);
    if (auto connected = tunnel->connect(); !connected) {
        return std::unexpected(common::wrap("tunnel: connect: ", connected.error()));
    }
    if (auto listening = tunnel->startLocalListener(); !listening) {
        // Given up: the tunnel and its keep-alive end as it goes.
        return std::unexpected(common::wrap("tunnel: start local listener: ", listening.error()));
    }
    return tunnel;
}

common::Result<std::vector<std::shared_ptr<const ssh::keys::Signer>>> SshTunnel::keyCallback() {
    auto signer = ssh::keys::parsePrivateKey(key);
    if (!signer) return std::unexpected(common::wrap("parse key: ", signer.error()));
    return std::vector<std::shared_ptr<const ssh::keys::Signer>>{*signer};
}

common::Result<void> SshTunnel::connect() {
    setState(StateConnecting);
    KnownHosts& knownHosts = settings.knownHosts != nullptr ? *settings.knownHosts : processKnownHosts();
    ssh::ClientConfig config;
    config.user = settings.login;
    config.signers = [this] { return keyCallback(); };
    config.hostKeyCheck = [&knownHosts](const std::string& address, const ssh::keys::PublicKey& hostKey) {
        return knownHosts.check(address, hostKey);
    };
    config.connectTimeout = settings.connectTimeout;

    // The loop carries every connection, so it never waits for room in the
    // event queue: an error that finds the queue full is dropped at once.
    // A loop that fails drops the tunnel as the connection's end does, so
    // that it is connected again.
    auto loop = ForwardingLoop::create(
        [this](const common::Error& error, std::string reason) {
            (void)StateCh.send(TunnelEvent{StateError, error, std::move(reason)}, std::chrono::milliseconds(0));
        },
        [wakeup = wakeup](const common::Error& failure) { wakeup->connectionEnded(failure); });
    if (!loop) {
        const common::Error failure = common::wrap("forwarding: ", loop.error());
        setState(StateError);
        sendEvent(StateError, failure, "connection failed: " + failure.text());
        return std::unexpected(failure);
    }
    forwardingLoop = std::move(*loop);
    // The forwarded connections are served by the session's loop while the
    // server has sent nothing more.
    config.localSockets = forwardingLoop.get();

    auto client = ssh::Client::connect(dialAddress(server), std::move(config));
    if (!client) {
        const common::Error& e = client.error();
        setState(StateError);
        sendEvent(StateError, e, "connection failed: " + e.text());
        return std::unexpected(common::wrap("ssh dial: ", e));
    }
    sshConn = std::move(*client);
    sshConn->onEnd([wakeup = wakeup](const common::Error& cause) { wakeup->connectionEnded(cause); });
    if (auto started = startTask([this] { healthCheck(); }); !started) {
        closeSSH();
        const common::Error failure = common::wrap("keep-alive: ", started.error());
        setState(StateError);
        sendEvent(StateError, failure, "connection failed: " + failure.text());
        return std::unexpected(failure);
    }
    setState(StateConnected);
    sendEvent(StateConnected, std::nullopt, "connected to " + server);
    return {};
}

void SshTunnel::closeSSH() {
    if (sshConn) sshConn->close();
}

void SshTunnel::sendEvent(TunnelState eventState, std::optional<common::Error> err, std::string reason) {
    // Without a consumer the queue holds sixteen events; later ones are
    // dropped after the wait, by design.
    (void)StateCh.send(TunnelEvent{eventState, std::move(err), std::move(reason)}, settings.eventWait);
}

void SshTunnel::Stop() {
    if (!beginStop()) return;
    setState(StateDisconnected);
    sendEvent(StateDisconnected, std::nullopt, "stopped");
    endTasks();
}

bool SshTunnel::beginStop() {
    int expected = 0;
    if (!stopped.compare_exchange_strong(expected, 1)) return false;
    std::lock_guard lock(wakeup->mutex);
    wakeup->signal.notify_all();
    return true;
}

void SshTunnel::endTasks() {
    // A listener that fails to close has nothing more to accept; Stop goes on.
    if (localListener) (void)localListener->close();
    closeSSH();
    closeForwarded();
    StateCh.close();
    tasks.wait();
}

common::Result<void> SshTunnel::startTask(std::move_only_function<void()> task) { return tasks.run(std::move(task)); }

void SshTunnel::probeNow() {
    std::lock_guard lock(wakeup->mutex);
    wakeup->probeAsked = true;
    wakeup->signal.notify_all();
}

bool SshTunnel::interruptedBefore(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(wakeup->mutex);
    const auto interrupted = [&] { return stopped.load() == 1 || wakeup->connectionEnd.has_value(); };
    wakeup->signal.wait_until(lock, deadline, [&] { return interrupted() || wakeup->probeAsked; });
    wakeup->probeAsked = false;
    return interrupted();
}

}  // namespace tunnel
