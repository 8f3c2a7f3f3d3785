/*
 * Plays a tunnel without any network: a DrivenTunnel holds a state, an event queue and a pool of
 * tasks, and the TunnelDriver functions cast a Tunnel back to it to change or read them. State and
 * events are set separately, so a test can send an error while the state stays connected. An
 * atomic flag lets one caller end the tunnel, by Stop or else by the destructor, which closes the
 * queue and then waits for the tasks.
 */
#include "tunnel_driver.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "common/task_pool.h"

namespace tunnel::testing {

namespace {

// A tunnel with no session: its state and events are the driver's, and Stop
// behaves as the real one's does toward its owner.
class DrivenTunnel final : public Tunnel {
public:
    explicit DrivenTunnel(std::string server) : server_(std::move(server)) {}
    ~DrivenTunnel() override {
        // Without an earlier Stop the owner gets no state change and no event, just the closed
        // queue; after one there is nothing left to do.
        if (beginStop()) endTasks();
    }

    void Stop() override {
        // A second call returns at once, even while the first still waits for the tasks.
        if (!beginStop()) return;
        setState(StateDisconnected);
        sendEvent(StateDisconnected, std::nullopt, "stopped");
        endTasks();
    }
    TunnelState State() const override { return state_.load(); }
    void probeNow() override {
        std::lock_guard lock(mutex_);
        probeAsked_ = true;
    }
    common::EventQueue<TunnelEvent>& StateChannel() override { return events_; }

    void setState(TunnelState next) { state_.store(next); }
    void sendEvent(TunnelState eventState, std::optional<common::Error> err, std::string reason) {
        (void)events_.send(TunnelEvent{eventState, std::move(err), std::move(reason)}, TunnelSettings{}.eventWait);
    }
    bool probeAsked() {
        std::lock_guard lock(mutex_);
        return probeAsked_;
    }
    common::Result<void> startTask(std::move_only_function<void()> task) { return tasks_.run(std::move(task)); }
    const std::string& server() const { return server_; }
    bool stopBegun() const { return stopped_.load(); }

private:
    bool beginStop() { return !stopped_.exchange(true); }
    void endTasks() {
        // Closed before the wait, so a Stop held by delayStop already shows a closed channel.
        events_.close();
        tasks_.wait();
    }

    const std::string server_;
    std::atomic<TunnelState> state_{StateDisconnected};
    common::EventQueue<TunnelEvent> events_{eventQueueSize};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    bool probeAsked_ = false;
    common::TaskPool tasks_;  // last: its tasks end before the rest goes
};

// Throws std::bad_cast for a tunnel that connected() did not make.
DrivenTunnel& driven(Tunnel& tunnel) { return dynamic_cast<DrivenTunnel&>(tunnel); }
const DrivenTunnel& driven(const Tunnel& tunnel) { return dynamic_cast<const DrivenTunnel&>(tunnel); }

}  // namespace

std::shared_ptr<Tunnel> TunnelDriver::connected(const std::string& server) {
    auto tunnel = std::make_shared<DrivenTunnel>(server);
    tunnel->setState(StateConnected);
    tunnel->sendEvent(StateConnected, std::nullopt, "connected to " + server);
    return tunnel;
}

void TunnelDriver::failConnection(Tunnel& tunnel) {
    const common::Error refused("dial tcp localhost:1: connection refused");
    driven(tunnel).sendEvent(StateError, refused, "dial remote: " + refused.text());
}

void TunnelDriver::dropSession(Tunnel& tunnel) {
    // Set ahead of the event, so whoever receives it already finds State() at StateError.
    driven(tunnel).setState(StateError);
    driven(tunnel).sendEvent(StateError, common::Error("keepalive timed out"),
                             "connection dropped: keepalive timed out");
}

bool TunnelDriver::delayStop(Tunnel& tunnel, std::shared_future<void> released) {
    return driven(tunnel).startTask([released] { released.wait_for(std::chrono::minutes(1)); }).has_value();
}

std::string TunnelDriver::server(const Tunnel& tunnel) { return driven(tunnel).server(); }

bool TunnelDriver::stopBegun(const Tunnel& tunnel) { return driven(tunnel).stopBegun(); }

bool TunnelDriver::probeAsked(Tunnel& tunnel) { return driven(tunnel).probeAsked(); }

}  // namespace tunnel::testing
