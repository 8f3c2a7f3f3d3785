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

#include "common/error.h"
#include "common/secret_text.h"
#include "common/event_queue.h"
#include "common/task_pool.h"
#include "ssh/client.h"
#include "tunnel/known_hosts.h"
#include "tunnel/forwarded_ends.h"
#include "tunnel/forwarding_loop.h"

namespace tunnel {

enum TunnelState : std::int64_t {
    StateDisconnected = 0,
    StateConnecting = 1,
    StateConnected = 2,
    StateError = 3,
};

struct TunnelEvent {
    TunnelState State;
    std::optional<common::Error> Err;
    std::string Reason;
};

// What production fixes and tests may change.
struct TunnelSettings {
    std::string login = "corvix";
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds keepAlivePeriod{std::chrono::seconds(5)};
    std::chrono::milliseconds keepAliveTimeout{std::chrono::seconds(5)};
    std::chrono::milliseconds eventWait{std::chrono::seconds(1)};
    // Reverse tunnels: the connection to this machine's port for each forwarded one.
    std::chrono::milliseconds localDialTimeout{std::chrono::seconds(10)};
    // Forward tunnels: the server's answer to each forwarded connection's channel.
    std::chrono::milliseconds channelOpenTimeout{std::chrono::seconds(10)};
    // Forwarded connections open at once; beyond it new ones are turned away.
    std::size_t maxForwardedConnections = ssh::connection::maxPeerChannels;
    KnownHosts* knownHosts = nullptr;  // the process-wide store when null
};

inline constexpr std::size_t eventQueueSize = 16;

namespace testing {
class TunnelDriver;
}

// One SSH session to one server with its port forwarding, its keep-alive
// check and its event queue. Used once: started by StartTunnel, ended by Stop.
class Tunnel {
public:
    Tunnel(std::string server, std::uint16_t localPort, std::uint16_t remotePort, std::string tunnelType,
           std::string key, TunnelSettings settings);
    // Ends the tunnel as Stop does, without the event, unless it was stopped.
    ~Tunnel();

    // Ends the tunnel and returns once all of its tasks have ended. Further calls return at once.
    void Stop();
    TunnelState State() const { return state.load(); }
    // Sends the next keep-alive probe now instead of at the next tick, so
    // that a session lost while the machine slept is found within the probe's
    // timeout. Does nothing before the keep-alive task runs or after it ended.
    void probeNow();
    common::EventQueue<TunnelEvent>& StateChannel() { return StateCh; }

private:
    // Plays a tunnel's state and events for tests of its consumer, without a network.
    friend class testing::TunnelDriver;
    friend common::Result<std::shared_ptr<Tunnel>> StartTunnel(std::string, std::uint16_t, std::uint16_t, std::string,
                                                               std::string, TunnelSettings);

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

    bool isReverse() const { return tunnelType == "Reverse"; }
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
    const std::string tunnelType;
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

// The address a tunnel to `server` dials, under which its host key is known.
std::string dialAddress(const std::string& server);

// Connects to `server` port 22, logs in and opens the listener; the tunnel is
// returned only when all of that succeeded.
common::Result<std::shared_ptr<Tunnel>> StartTunnel(std::string server, std::uint16_t localPort,
                                                    std::uint16_t remotePort, std::string tunnelType, std::string key,
                                                    TunnelSettings settings = {});

}  // namespace tunnel
