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

#include "common/destination.h"
#include "common/error.h"
#include "common/event_queue.h"
#include "common/secret_text.h"
#include "common/task_pool.h"
#include "ssh/client.h"
#include "tunnel/direction.h"
#include "tunnel/forwarded_ends.h"
#include "tunnel/forwarding_loop.h"
#include "tunnel/socks_gate.h"
#include "tunnel/tunnel.h"

namespace tunnel {

// The tunnel StartTunnel hands over: an SSH client, the listener of its
// direction, the forwarding loop and the keep-alive task.
class SshTunnel final : public Tunnel {
public:
    // Connects, logs in and opens the listener; the tunnel is returned only
    // when all of that succeeded.
    static common::Result<std::shared_ptr<SshTunnel>> start(std::string server, Forwarding forwarding, std::string key,
                                                            TunnelSettings settings);

    SshTunnel(std::string server, common::Destination destination, Forwarding forwarding, std::string key,
              TunnelSettings settings);
    ~SshTunnel() override;

    void Stop() override;
    TunnelState State() const override { return state_.load(); }
    void probeNow() override;
    common::EventQueue<TunnelEvent>& StateChannel() override { return events_; }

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
    void setState(TunnelState next) { state_.store(next); }
    void closeClient();
    void sendEvent(TunnelState eventState, std::optional<common::Error> error, std::string reason);

    bool isReverse() const { return direction_ == TunnelDirection::reverse; }
    bool isDynamic() const { return direction_ == TunnelDirection::dynamic; }
    common::Result<void> startLocalListener();
    // A dynamic tunnel's SOCKS gate and its thread, which hands each client
    // with an open channel to the forwarding loop.
    common::Result<void> startSocksGate();
    // One per listener: a forward tunnel listens on both loopback families.
    void acceptLoop(Listener& listener);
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
    // still being dialled, and the SOCKS gate and the forwarding loop close the rest.
    class Tracked;
    void trackForwarded(const ForwardedEnds& ends);
    void untrackForwarded(const ForwardedEnds& ends);
    void closeForwarded();
    void healthCheck();
    // Waits until `deadline`, Stop or the end of the connection; false when
    // only the time has come or a probe was asked for.
    bool interruptedBefore(std::chrono::steady_clock::time_point deadline);
    void reportDrop(const common::Error& cause);

    const std::string server_;  // as typed, for the events
    const common::Destination destination_;
    const std::uint16_t localPort_;
    const std::string remoteHost_;  // empty: localhost
    const std::uint16_t remotePort_;
    const TunnelDirection direction_;
    const common::SecretText key_;  // PEM text, wiped with the tunnel
    const TunnelSettings settings_;

    // A forward or dynamic tunnel's on 127.0.0.1 and ::1, or a reverse tunnel's on the server.
    std::vector<std::unique_ptr<Listener>> listeners_;
    // Set before connecting; the connection, whose reading thread serves it, goes first.
    std::unique_ptr<ForwardingLoop> forwardingLoop_;
    std::unique_ptr<SocksGate> socksGate_;  // dynamic tunnels only
    std::shared_ptr<ssh::Client> client_;
    std::atomic<TunnelState> state_{StateDisconnected};
    common::EventQueue<TunnelEvent> events_{eventQueueSize};
    std::atomic<bool> stopped_{false};

    std::mutex forwardedMutex_;
    std::vector<const ForwardedEnds*> dialling_;  // accepted, the far end not dialled yet
    bool forwardedClosed_ = false;                // once set, a new connection is closed at once
    std::size_t forwardedConnections_ = 0;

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
    const std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();

    // Last, so that it is destroyed first: its threads use everything above.
    common::TaskPool tasks_;
};

}  // namespace tunnel
