#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/event_queue.h"
#include "common/secret_text.h"
#include "common/task_pool.h"
#include "ssh/client.h"
#include "tunnel/direction.h"
#include "tunnel/forwarded_ends.h"
#include "tunnel/forwarding_loop.h"
#include "tunnel/tunnel.h"

namespace tunnel {

// The tunnel StartTunnel hands over: an SSH client, the listener of its
// direction, the forwarding loop and the keep-alive task.
class SshTunnel final : public Tunnel {
public:
    // Connects, logs in and opens the listener; the tunnel is returned only
    // when all of that succeeded.
    static common::Result<std::shared_ptr<SshTunnel>> start(std::string server, std::uint16_t localPort,
                                                            std::uint16_t remotePort, TunnelDirection direction,
                                                            std::string key, TunnelSettings settings);

    SshTunnel(std::string server, std::uint16_t localPort, std::uint16_t remotePort, TunnelDirection direction,
              std::string key, TunnelSettings settings);
    ~SshTunnel() override;

    void Stop() override;
    TunnelState State() const override { return state.load(); }
    void probeNow() override;
    common::EventQueue<TunnelEvent>& StateChannel() override { return StateCh; }

private:
    common::Result<void> connect();
    // Runs `task` on one of the tunnel's threads, which Stop waits for; fails,
    // with nothing started, when no thread can be had.
    common::Result<void> startTask(std::move_only_function<void()> task);
    // True for the first call of Stop or the destructor only.
    bool beginStop();
    // Closes everything the tunnel's tasks wait on and waits for them.
    void endTasks();
    common::Result<std::vector<std::shared_ptr<const ssh::keys::Signer>>> keyCallback();
    void setState(TunnelState next) { state.store(next); }
    void closeSSH();
    void sendEvent(TunnelState eventState, std::optional<common::Error> err, std::string reason);

    bool isReverse() const { return direction == TunnelDirection::reverse; }
    common::Result<void> startLocalListener();
    void acceptLoop();
    // A forward tunnel's accepted connection: asks for its channel and hands
    // both to the forwarding loop, which waits for the server's answer.
    void openChannelFor(std::unique_ptr<platform::TcpConnection> local);
    // A reverse tunnel's accepted channel: dials the local end on a task of
    // its own and hands both to the forwarding loop.
    void dialLocal(ForwardedEnds accepted);
    // A forwarded connection counted against the limit; false when it is reached.
    bool admitForwarded();
    void forwardedEnded();
    // Stop closes a reverse tunnel's accepted channel whose local end is
    // still being dialled, and the forwarding loop closes the rest.
    class Tracked;
    void trackForwarded(const ForwardedEnds& ends);
    void untrackForwarded(const ForwardedEnds& ends);
    void closeForwarded();
    void healthCheck();
    // Waits until `deadline`, Stop or the end of the connection; false when
    // only the time has come or a probe was asked for.
    bool interruptedBefore(std::chrono::steady_clock::time_point deadline);
    void reportDrop(const common::Error& cause);

    const std::string server;
    const std::uint16_t localPort;
    const std::uint16_t remotePort;
    const TunnelDirection direction;
    const common::SecretText key;  // PEM text, wiped with the tunnel
    const TunnelSettings settings;

    std::unique_ptr<Listener> localListener;
    // Set before connecting; the connection, whose reading thread serves it, goes first.
    std::unique_ptr<ForwardingLoop> forwardingLoop;
    std::shared_ptr<ssh::Client> sshConn;
    std::atomic<TunnelState> state{StateDisconnected};
    common::EventQueue<TunnelEvent> StateCh{eventQueueSize};
    std::atomic<int> stopped{0};

    std::mutex forwardedMutex;
    std::vector<const ForwardedEnds*> dialling;  // accepted, the far end not dialled yet
    bool forwardedClosed = false;                // once set, a new connection is closed at once
    std::size_t forwardedConnections = 0;

    // Wakes the keep-alive task when Stop begins, a probe is asked for or the
    // connection ends. The connection's end is told on its own thread, which
    // may come late: it shares this, never the tunnel.
    struct Wakeup {
        std::mutex mutex;
        std::condition_variable signal;
        std::optional<common::Error> connectionEnd;
        bool probeAsked = false;
        // The first cause to end the connection: its own end, or the
        // forwarding loop's failure, which leaves the tunnel carrying nothing.
        void connectionEnded(const common::Error& cause) {
            std::lock_guard lock(mutex);
            if (!connectionEnd) connectionEnd = cause;
            signal.notify_all();
        }
    };
    const std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();

    // Last, so that it is destroyed first: its threads use everything above.
    common::TaskPool tasks;
};

}  // namespace tunnel
