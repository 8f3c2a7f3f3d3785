#include <mutex>
#include <string>
#include <utility>

#include "common/forward_target.h"
#include "platform/loopback.h"
#include "tunnel/ssh_tunnel.h"

namespace tunnel {

namespace {

std::string localhostAddress(std::uint16_t port) { return "localhost:" + std::to_string(port); }

}  // namespace

common::Result<void> SshTunnel::startLocalListener() {
    if (isReverse()) {
        const std::string remoteAddress = localhostAddress(remotePort_);
        auto listener = client_->listen(remoteAddress);
        if (!listener)
            return std::unexpected(common::wrap("remote listen on " + remoteAddress + ": ", listener.error()));
        listeners_.push_back(remoteListener(std::move(*listener)));
    } else {
        // On both loopback families, so that a client that resolves
        // "localhost" to ::1 finds the tunnel and no other program there.
        auto listening = platform::listenOnLoopback(localPort_);
        if (!listening) {
            return std::unexpected(common::wrap("listen on " + localhostAddress(localPort_) + ": ", listening.error()));
        }
        for (auto& listener : *listening) listeners_.push_back(tcpListener(std::move(listener)));
        if (isDynamic()) {
            if (auto gate = startSocksGate(); !gate) return std::unexpected(gate.error());
        }
    }
    for (const auto& listener : listeners_) {
        // Failing, the tunnel is given up, and its end closes the listeners
        // and ends any accept loop already started.
        if (auto started = startTask([this, &listener = *listener] { acceptLoop(listener); }); !started)
            return std::unexpected(started.error());
    }
    return {};
}

void SshTunnel::acceptLoop(Listener& listener) {
    while (true) {
        auto accepted = listener.accept();
        if (!accepted) {
            if (stopped_.load()) return;
            sendEvent(StateError, accepted.error(), "accept error: " + accepted.error().text());
            // A listener on the server has ended with its connection and would
            // fail every accept from now on; the owner has learned of it.
            if (isReverse()) return;
            continue;
        }
        // Beyond the limit a connection is turned away at once.
        if (!admitForwarded()) continue;
        if (isDynamic()) {
            socksGate_->add(std::move(accepted->local));
            continue;
        }
        if (!isReverse()) {
            openChannelFor(std::move(accepted->local));
            continue;
        }
        auto started = startTask([this, ends = std::move(*accepted)]() mutable { dialLocal(std::move(ends)); });
        // Without a thread to carry it the connection is closed as it goes,
        // and the tunnel carries on with the ones it has.
        if (!started) forwardedEnded();
    }
}

bool SshTunnel::admitForwarded() {
    std::lock_guard lock(forwardedMutex_);
    if (forwardedConnections_ >= settings_.maxForwardedConnections) return false;
    ++forwardedConnections_;
    return true;
}

void SshTunnel::forwardedEnded() {
    std::lock_guard lock(forwardedMutex_);
    --forwardedConnections_;
}

// A connection accepted on the server whose local end is being dialled,
// closed by Stop for as long as it is in scope.
class SshTunnel::Tracked {
public:
    Tracked(SshTunnel& tunnel, const ForwardedEnds& ends) : tunnel_(tunnel), ends_(ends) {
        tunnel_.trackForwarded(ends_);
    }
    ~Tracked() { tunnel_.untrackForwarded(ends_); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

private:
    SshTunnel& tunnel_;
    const ForwardedEnds& ends_;
};

void SshTunnel::trackForwarded(const ForwardedEnds& ends) {
    std::lock_guard lock(forwardedMutex_);
    dialling_.push_back(&ends);
    if (forwardedClosed_) ends.close();
}

void SshTunnel::untrackForwarded(const ForwardedEnds& ends) {
    std::lock_guard lock(forwardedMutex_);
    std::erase(dialling_, &ends);
}

void SshTunnel::closeForwarded() {
    {
        std::lock_guard lock(forwardedMutex_);
        forwardedClosed_ = true;
        for (const ForwardedEnds* ends : dialling_) ends->close();
    }
    // Outside the lock: the connections they end give up their count under it.
    if (socksGate_) socksGate_->stop();
    if (forwardingLoop_) forwardingLoop_->stop();
}

void SshTunnel::openChannelFor(std::unique_ptr<platform::TcpConnection> local) {
    // The open is only asked for here; the forwarding loop waits for the
    // server's answer along with everything else it carries, so a burst of
    // connections costs no thread each.
    auto channel = client_->requestDial(common::ForwardTarget{remoteHost_, remotePort_}.address());
    if (!channel) {
        sendEvent(StateError, channel.error(), "dial remote: " + channel.error().text());
        forwardedEnded();  // the accepted connection is closed as it goes
        return;
    }
    forwardingLoop_->add(
        std::move(local), std::move(*channel), [this] { forwardedEnded(); },
        std::chrono::steady_clock::now() + settings_.channelOpenTimeout);
}

common::Result<void> SshTunnel::startSocksGate() {
    auto gate = SocksGate::create(
        SocksGate::Settings{settings_.socksRequestTimeout, settings_.channelOpenTimeout},
        [this](const socks::ConnectRequest& request) { return client_->requestDial(request.host, request.port); },
        [this](std::unique_ptr<platform::TcpConnection> local, std::shared_ptr<ssh::Stream> channel) {
            forwardingLoop_->add(std::move(local), std::move(channel), [this] { forwardedEnded(); });
        },
        [this] { forwardedEnded(); });
    if (!gate) return std::unexpected(common::wrap("socks: ", gate.error()));
    socksGate_ = std::move(*gate);
    return startTask([this] {
        // A gate that cannot wait any more has closed its clients; new ones
        // are closed as they come, and the owner hears of it.
        if (auto served = socksGate_->run(); !served) {
            sendEvent(StateError, served.error(), "socks: " + served.error().text());
        }
    });
}

void SshTunnel::dialLocal(ForwardedEnds accepted) {
    std::unique_ptr<platform::TcpConnection> dialled;
    {
        const Tracked tracked(*this, accepted);
        // By address: a name could be answered first by another program.
        auto connection = platform::connectToLoopback(localPort_, settings_.localDialTimeout);
        if (connection)
            dialled = std::move(*connection);
        else
            sendEvent(StateError, connection.error(), "dial remote: " + connection.error().text());
    }
    // Without its far end the accepted connection is closed as it goes.
    if (!dialled) {
        forwardedEnded();
        return;
    }
    forwardingLoop_->add(std::move(dialled), std::move(accepted.channel), [this] { forwardedEnded(); });
}

}  // namespace tunnel
