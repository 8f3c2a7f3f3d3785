#include <mutex>
#include <string>
#include <utility>

#include "tunnel/ssh_tunnel.h"

namespace tunnel {

namespace {

std::string localhostAddress(std::uint16_t port) { return "localhost:" + std::to_string(port); }

}  // namespace

common::Result<void> SshTunnel::startLocalListener() {
    if (isReverse()) {
        const std::string remoteAddr = localhostAddress(remotePort);
        auto listener = sshConn->listen(remoteAddr);
        if (!listener) return std::unexpected(common::wrap("remote listen on " + remoteAddr + ": ", listener.error()));
        localListener = remoteListener(std::move(*listener));
    } else {
        const std::string listenAddr = localhostAddress(localPort);
        auto listener = platform::TcpListener::listen(listenAddr);
        if (!listener) return std::unexpected(common::wrap("listen on " + listenAddr + ": ", listener.error()));
        localListener = tcpListener(std::move(*listener));
    }
    if (auto started = startTask([this] { acceptLoop(); }); !started) {
        (void)localListener->close();  // the start's own failure is the one to report
        return std::unexpected(started.error());
    }
    return {};
}

void SshTunnel::acceptLoop() {
    while (true) {
        auto accepted = localListener->accept();
        if (!accepted) {
            if (stopped.load() == 1) return;
            sendEvent(StateError, accepted.error(), "accept error: " + accepted.error().text());
            // A listener on the server has ended with its connection and would
            // fail every accept from now on; the owner has learned of it.
            if (isReverse()) return;
            continue;
        }
        // Beyond the limit a connection is turned away at once.
        if (!admitForwarded()) continue;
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
    std::lock_guard lock(forwardedMutex);
    if (forwardedConnections >= settings.maxForwardedConnections) return false;
    ++forwardedConnections;
    return true;
}

void SshTunnel::forwardedEnded() {
    std::lock_guard lock(forwardedMutex);
    --forwardedConnections;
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
    std::lock_guard lock(forwardedMutex);
    dialling.push_back(&ends);
    if (forwardedClosed) ends.close();
}

void SshTunnel::untrackForwarded(const ForwardedEnds& ends) {
    std::lock_guard lock(forwardedMutex);
    std::erase(dialling, &ends);
}

void SshTunnel::closeForwarded() {
    {
        std::lock_guard lock(forwardedMutex);
        forwardedClosed = true;
        for (const ForwardedEnds* ends : dialling) ends->close();
    }
    // Outside the lock: the connections it ends give up their count under it.
    if (forwardingLoop) forwardingLoop->stop();
}

void SshTunnel::openChannelFor(std::unique_ptr<platform::TcpConnection> local) {
    // The open is only asked for here; the forwarding loop waits for the
    // server's answer along with everything else it carries, so a burst of
    // connections costs no thread each.
    auto channel = sshConn->requestDial(localhostAddress(remotePort));
    if (!channel) {
        sendEvent(StateError, channel.error(), "dial remote: " + channel.error().text());
        forwardedEnded();  // the accepted connection is closed as it goes
        return;
    }
    forwardingLoop->add(
        std::move(local), std::move(*channel), [this] { forwardedEnded(); },
        std::chrono::steady_clock::now() + settings.channelOpenTimeout);
}

void SshTunnel::dialLocal(ForwardedEnds accepted) {
    std::unique_ptr<platform::TcpConnection> dialled;
    {
        const Tracked tracked(*this, accepted);
        auto connection = platform::TcpConnection::connect(localhostAddress(localPort), settings.localDialTimeout);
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
    forwardingLoop->add(std::move(dialled), std::move(accepted.channel), [this] { forwardedEnded(); });
}

}  // namespace tunnel
