#include "tunnel/tunnel.h"

#include "tunnel/ssh_tunnel.h"

#include "common/log.h"
#include "ssh/keys/private_key.h"

namespace tunnel {

SshTunnel::SshTunnel(std::string server, common::Destination destination, Forwarding forwarding, std::string key,
                     TunnelSettings settings)
    : server_(std::move(server)),
      destination_(std::move(destination)),
      localPort_(forwarding.localPort),
      remoteHost_(std::move(forwarding.remoteHost)),
      remotePort_(forwarding.remotePort),
      direction_(forwarding.direction),
      key_(std::move(key)),
      settings_(settings) {}

// Same teardown as Stop but without a state change or a "stopped" event. After an earlier Stop,
// beginStop returns false and nothing is repeated.
SshTunnel::~SshTunnel() {
    if (beginStop()) endTasks();
}

common::Result<std::string> dialAddress(const std::string& server) {
    auto destination = common::Destination::parse(server);
    if (!destination) return std::unexpected(destination.error());
    return destination->address();
}

common::Result<std::shared_ptr<Tunnel>> StartTunnel(std::string server, Forwarding forwarding, std::string key,
                                                    TunnelSettings settings) {
    return SshTunnel::start(std::move(server), std::move(forwarding), std::move(key), settings);
}

common::Result<std::shared_ptr<SshTunnel>> SshTunnel::start(std::string server, Forwarding forwarding, std::string key,
                                                            TunnelSettings settings) {
    auto destination = common::Destination::parse(server);
    if (!destination) return std::unexpected(common::wrap("tunnel: ", destination.error()));
    auto tunnel = std::make_shared<SshTunnel>(std::move(server), std::move(*destination), std::move(forwarding),
                                              std::move(key), settings);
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

// The key is parsed anew on each call, so a malformed one shows up only when the client asks for
// signers, not when the tunnel is constructed. Success gives exactly one signer.
common::Result<std::vector<std::shared_ptr<const ssh::keys::Signer>>> SshTunnel::keyCallback() {
    auto signer = ssh::keys::parsePrivateKey(key_);
    if (!signer) return std::unexpected(common::wrap("parse key: ", signer.error()));
    return std::vector<std::shared_ptr<const ssh::keys::Signer>>{*signer};
}

common::Result<void> SshTunnel::connect() {
    setState(StateConnecting);
    KnownHosts& knownHosts = settings_.knownHosts != nullptr ? *settings_.knownHosts : processKnownHosts();
    ssh::ClientConfig config;
    config.user = destination_.login;
    config.signers = [this] { return keyCallback(); };
    config.hostKeyCheck = [&knownHosts](const std::string& address, const ssh::keys::PublicKey& hostKey) {
        return knownHosts.check(address, hostKey);
    };
    const std::string address = destination_.address();
    config.recordedHostKeys = knownHosts.recorded(address);
    // On the session loop's thread, with nothing of the tunnel's: the store
    // outlives every tunnel.
    config.hostKeysProven = [&knownHosts, address](const ssh::keys::PublicKey& verified,
                                                   common::Result<std::vector<ssh::keys::PublicKey>> proven) {
        auto learned = proven ? knownHosts.learn(address, verified, *proven)
                              : common::Result<void>(std::unexpected(proven.error()));
        if (!learned) common::logLine("host key of " + address + ": " + learned.error().text());
    };
    config.connectTimeout = settings_.connectTimeout;

    // The loop carries every connection, so it never waits for room in the
    // event queue: an error that finds the queue full is dropped at once.
    // A loop that fails drops the tunnel as the connection's end does, so
    // that it is connected again.
    auto loop = ForwardingLoop::create(
        [this](const common::Error& error, std::string reason) {
            (void)events_.send(TunnelEvent{StateError, error, std::move(reason)}, std::chrono::milliseconds(0));
        },
        [wakeup = wakeup_](const common::Error& failure) { wakeup->connectionEnded(failure); });
    if (!loop) {
        const common::Error failure = common::wrap("forwarding: ", loop.error());
        setState(StateError);
        sendEvent(StateError, failure, "connection failed: " + failure.text());
        return std::unexpected(failure);
    }
    forwardingLoop_ = std::move(*loop);
    // The forwarded connections are served by the session's loop while the
    // server has sent nothing more.
    config.localSockets = forwardingLoop_.get();

    auto client = ssh::Client::connect(address, std::move(config));
    if (!client) {
        const common::Error& e = client.error();
        setState(StateError);
        sendEvent(StateError, e, "connection failed: " + e.text());
        return std::unexpected(common::wrap("ssh dial: ", e));
    }
    client_ = std::move(*client);
    client_->onEnd([wakeup = wakeup_](const common::Error& cause) { wakeup->connectionEnded(cause); });
    if (auto started = startTask([this] { healthCheck(); }); !started) {
        closeClient();
        const common::Error failure = common::wrap("keep-alive: ", started.error());
        setState(StateError);
        sendEvent(StateError, failure, "connection failed: " + failure.text());
        return std::unexpected(failure);
    }
    setState(StateConnected);
    sendEvent(StateConnected, std::nullopt, "connected to " + server_);
    return {};
}

void SshTunnel::closeClient() {
    // Null when the dial failed or was never reached; the destructor of such a tunnel still comes
    // through here.
    if (client_) client_->close();
}

// Can hold its caller for up to eventWait when the queue is full, so Stop and reportDrop reach
// their closing steps only after that.
void SshTunnel::sendEvent(TunnelState eventState, std::optional<common::Error> error, std::string reason) {
    // Without a consumer the queue holds sixteen events; later ones are
    // dropped after the wait, by design.
    (void)events_.send(TunnelEvent{eventState, std::move(error), std::move(reason)}, settings_.eventWait);
}

// The event is sent before endTasks, which closes the queue. A second call returns at once without
// waiting for the first to finish.
void SshTunnel::Stop() {
    if (!beginStop()) return;
    setState(StateDisconnected);
    sendEvent(StateDisconnected, std::nullopt, "stopped");
    endTasks();
}

bool SshTunnel::beginStop() {
    bool expected = false;
    if (!stopped_.compare_exchange_strong(expected, true)) return false;
    // stopped_ is atomic, yet the mutex is still needed: without it the notification could fall
    // between the waiter's check of the flag and its going to sleep, and be lost until the
    // deadline.
    std::lock_guard lock(wakeup_->mutex);
    wakeup_->signal.notify_all();
    return true;
}

void SshTunnel::endTasks() {
    // A listener that fails to close has nothing more to accept; Stop goes on.
    for (const auto& listener : listeners_) (void)listener->close();
    closeClient();
    closeForwarded();
    events_.close();
    tasks_.wait();
}

common::Result<void> SshTunnel::startTask(std::move_only_function<void()> task) { return tasks_.run(std::move(task)); }

// Sends nothing itself: it ends the wait in interruptedBefore early, and healthCheck then probes.
// A request made during a running probe stays set and ends the next wait at once.
void SshTunnel::probeNow() {
    std::lock_guard lock(wakeup_->mutex);
    wakeup_->probeAsked = true;
    wakeup_->signal.notify_all();
}

// A deadline already past makes the wait return immediately, which is how healthCheck takes an
// overdue tick.
bool SshTunnel::interruptedBefore(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(wakeup_->mutex);
    const auto interrupted = [&] { return stopped_.load() || wakeup_->connectionEnd.has_value(); };
    wakeup_->signal.wait_until(lock, deadline, [&] { return interrupted() || wakeup_->probeAsked; });
    // Cleared whatever ended the wait, so several requests, or a request together with a due tick,
    // lead to one probe.
    wakeup_->probeAsked = false;
    // Checked again because the wait also ends for a probe request. True with stopped_ unset means
    // connectionEnd holds a value, which healthCheck relies on when it dereferences the cause.
    return interrupted();
}

}  // namespace tunnel
