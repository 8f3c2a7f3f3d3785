#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "tunnel/tunnel.h"

namespace tunnel {

namespace {

// Each direction's buffer starts small, so that many idle or interactive
// connections cost little, and doubles while reads fill it: under bulk
// transfer one read then carries several SSH packets, and each system call
// moves more.
constexpr std::size_t initialCopyBuffer = 4 * 1024;
constexpr std::size_t largestCopyBuffer = 256 * 1024;

std::string localhostAddress(std::uint16_t port) { return "localhost:" + std::to_string(port); }

// Set by a connection's second direction when it has ended.
class DirectionEnd {
public:
    void reached() {
        // Notified under the lock: the waiter destroys this once it sees the end.
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void await() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

bool closedByUs(const common::Error& e) { return common::isCode(e, common::ErrorCode::closedByUs); }

}  // namespace

common::Result<void> Tunnel::startLocalListener() {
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

void Tunnel::acceptLoop() {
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
        auto started = startTask([this, connection = std::move(*accepted)]() mutable {
            forwardConnection(std::move(connection));
            forwardedEnded();
        });
        // Without a thread to carry it the connection is closed as it goes,
        // and the tunnel carries on with the ones it has.
        if (!started) forwardedEnded();
    }
}

bool Tunnel::admitForwarded() {
    std::lock_guard lock(forwardedMutex);
    if (forwardedConnections >= settings.maxForwardedConnections) return false;
    ++forwardedConnections;
    return true;
}

void Tunnel::forwardedEnded() {
    std::lock_guard lock(forwardedMutex);
    --forwardedConnections;
}

// One end of a forwarded connection, closed by Stop and by the end of the
// session for as long as it is in scope.
class Tunnel::Tracked {
public:
    Tracked(Tunnel& tunnel, Stream& stream) : tunnel_(tunnel), stream_(stream) { tunnel_.trackForwarded(stream_); }
    ~Tracked() { tunnel_.untrackForwarded(stream_); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

private:
    Tunnel& tunnel_;
    Stream& stream_;
};

void Tunnel::trackForwarded(Stream& stream) {
    std::lock_guard lock(forwardedMutex);
    forwarded.push_back(&stream);
    if (forwardedClosed) stream.close();
}

void Tunnel::untrackForwarded(Stream& stream) {
    std::lock_guard lock(forwardedMutex);
    std::erase(forwarded, &stream);
}

void Tunnel::closeForwarded() {
    std::lock_guard lock(forwardedMutex);
    forwardedClosed = true;
    for (Stream* stream : forwarded) stream->close();
}

void Tunnel::forwardConnection(std::unique_ptr<Stream> localConn) {
    const Tracked localTracked(*this, *localConn);
    std::unique_ptr<Stream> remote;
    if (isReverse()) {
        auto connection = platform::TcpConnection::connect(localhostAddress(localPort), settings.localDialTimeout);
        if (connection)
            remote = tcpStream(std::move(*connection));
        else
            sendEvent(StateError, connection.error(), "dial remote: " + connection.error().text());
    } else {
        // A local client that leaves while the server has not answered yet
        // takes its channel with it.
        auto channel = sshConn->dial(localhostAddress(remotePort), settings.channelOpenTimeout,
                                     [&localConn] { return localConn->peerGone(); });
        if (channel)
            remote = sshStream(std::move(*channel));
        else if (!localConn->peerGone())
            sendEvent(StateError, channel.error(), "dial remote: " + channel.error().text());
    }
    if (remote) {
        const Tracked remoteTracked(*this, *remote);
        // The two directions: a task of the tunnel's carries the one towards
        // the local side, this task the other, and then waits for its partner.
        DirectionEnd toLocalEnd;
        auto started = startTask([&] {
            copy(*remote, *localConn, *remote, *localConn, "local <- remote: ");
            toLocalEnd.reached();
        });
        if (started) {
            copy(*localConn, *remote, *remote, *localConn, "local -> remote: ");
            toLocalEnd.await();
        } else {
            remote->close();  // no thread for the second direction
        }
    }
    localConn->close();
}

void Tunnel::copy(Stream& source, Stream& destination, Stream& remote, Stream& localConn, const char* errorPrefix) {
    std::vector<std::uint8_t> buffer(initialCopyBuffer);
    std::optional<common::Error> failure;
    while (true) {
        auto n = source.read(buffer);
        if (!n) {
            failure = n.error();
            break;
        }
        if (*n == 0) break;
        if (auto written = destination.write(std::span(buffer.data(), *n)); !written) {
            failure = written.error();
            break;
        }
        // A larger buffer is a help, never a need: without the memory for it
        // the copy goes on with the one it has.
        if (*n == buffer.size() && buffer.size() < largestCopyBuffer) {
            try {
                buffer.resize(buffer.size() * 2);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (failure && !closedByUs(*failure)) sendEvent(StateError, *failure, errorPrefix + failure->text());
    // Either direction ending ends the whole connection.
    remote.close();
    localConn.close();
}

}  // namespace tunnel
