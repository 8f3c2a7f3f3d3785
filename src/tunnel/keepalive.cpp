#include <memory>
#include <thread>

#include "tunnel/tunnel.h"

namespace tunnel {

namespace {

// One probe's outcome, written by its request task before `done` is set.
struct Probe {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<common::Error> reqErr;
};

}  // namespace

void Tunnel::healthCheck() {
    const auto period = settings.keepAlivePeriod;
    const auto start = std::chrono::steady_clock::now();
    auto nextTick = start + period;
    while (true) {
        if (interruptedBefore(nextTick)) {
            if (stopped.load() == 1) return;
            std::optional<common::Error> cause;
            {
                std::lock_guard lock(wakeup->mutex);
                cause = wakeup->connectionEnd;
            }
            reportDrop(*cause);
            return;
        }

        auto probe = std::make_shared<Probe>();
        // Not counted in the task group: after a timeout it may wait until the
        // connection is closed, and nobody waits for it.
        std::thread([probe, connection = sshConn] {
            auto reply = connection->sendRequest("keepalive", true);
            std::lock_guard lock(probe->mutex);
            if (!reply) probe->reqErr = reply.error();
            probe->done = true;
            probe->finished.notify_all();
        }).detach();

        const auto probeDeadline = std::chrono::steady_clock::now() + settings.keepAliveTimeout;
        bool answered;
        std::optional<common::Error> reqErr;
        {
            std::unique_lock lock(probe->mutex);
            answered = probe->finished.wait_until(lock, probeDeadline, [&] { return probe->done; });
            reqErr = probe->reqErr;
        }
        if (stopped.load() == 1) return;
        if (!answered) {
            reportDrop(common::Error("keepalive timed out"));
            return;
        }
        if (reqErr) {
            reportDrop(*reqErr);
            return;
        }
        // A tick that fell due during the probe is taken at once; any further
        // missed ticks are skipped.
        const auto now = std::chrono::steady_clock::now();
        nextTick += period;
        if (nextTick < now) nextTick = start + period * ((now - start) / period);
    }
}

void Tunnel::reportDrop(const common::Error& cause) {
    setState(StateError);
    sendEvent(StateError, cause, "connection dropped: " + cause.text());
    closeSSH();
    closeForwarded();
}

}  // namespace tunnel
