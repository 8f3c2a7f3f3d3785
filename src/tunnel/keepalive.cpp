#include <memory>

#include "tunnel/ssh_tunnel.h"

namespace tunnel {

namespace {

// One probe's outcome, written by its request task before `done` is set.
struct Probe {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<common::Error> requestError;
};

constexpr auto requestGrace = std::chrono::seconds(1);

}  // namespace

void SshTunnel::healthCheck() {
    const auto period = settings_.keepAlivePeriod;
    const auto start = std::chrono::steady_clock::now();
    auto nextTick = start + period;
    while (true) {
        if (interruptedBefore(nextTick)) {
            if (stopped_.load()) return;
            std::optional<common::Error> cause;
            {
                std::lock_guard lock(wakeup_->mutex);
                cause = wakeup_->connectionEnd;
            }
            reportDrop(*cause);
            return;
        }

        // The probe runs on a task of the tunnel's, since its request may
        // wait on a connection that nobody reads. The request gives up a
        // little after the probe's own deadline, so that the drop reported
        // here is always the keep-alive's; the drop closes the connection,
        // which ends the request at once.
        auto probe = std::make_shared<Probe>();
        const auto probeDeadline = std::chrono::steady_clock::now() + settings_.keepAliveTimeout;
        auto started = startTask([probe, connection = client_, requestDeadline = probeDeadline + requestGrace] {
            auto reply = connection->sendRequest("keepalive", true, {}, requestDeadline);
            std::lock_guard lock(probe->mutex);
            if (!reply) probe->requestError = reply.error();
            probe->done = true;
            probe->finished.notify_all();
        });
        if (!started) {
            reportDrop(common::wrap("keepalive: ", started.error()));
            return;
        }

        bool answered;
        std::optional<common::Error> requestError;
        {
            std::unique_lock lock(probe->mutex);
            answered = probe->finished.wait_until(lock, probeDeadline, [&] { return probe->done; });
            requestError = probe->requestError;
        }
        if (stopped_.load()) return;
        if (!answered) {
            reportDrop(common::Error("keepalive timed out"));
            return;
        }
        if (requestError) {
            reportDrop(*requestError);
            return;
        }
        // A tick that fell due during the probe is taken at once; any further
        // missed ticks are skipped.
        const auto now = std::chrono::steady_clock::now();
        nextTick += period;
        if (nextTick < now) nextTick = start + period * ((now - start) / period);
    }
}

void SshTunnel::reportDrop(const common::Error& cause) {
    setState(StateError);
    sendEvent(StateError, cause, "connection dropped: " + cause.text());
    closeClient();
    closeForwarded();
}

}  // namespace tunnel
