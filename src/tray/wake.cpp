/*
 * Gathers a burst of resume and network events into one early retry. The first event starts a
 * timer, and later ones are dropped until it fires and spawns the retry. That task probes
 * connected tunnels and reconnects each index whose scheduled attempt it could reset.
 */
#include <vector>

#include "common/log.h"
#include "tray/tray.h"

namespace tray {

void Tray::onResumeOrNetworkChange() {
    if (stopped.load() == 1) return;
    std::unique_ptr<Timer> expired;  // destroyed after the lock is released
    std::lock_guard lock(wakeMu);
    if (wakePending) return;
    wakePending = true;
    expired = std::move(wakeTimer);
    wakeTimer = timers_.start(wakeGatherTime, [this] {
        {
            // Cleared before the retry is spawned, so an event arriving during the retry starts a
            // new wait instead of being dropped.
            std::lock_guard gathered(wakeMu);
            wakePending = false;
        }
        tasks_.spawn([this] { retryPendingNow(); });
    });
}

void Tray::retryPendingNow() {
    if (stopped.load() == 1) return;
    std::vector<std::int64_t> due;
    std::vector<std::shared_ptr<tunnel::Tunnel>> connected;
    {
        // The lock covers only the collecting; the shared pointers keep the tunnels alive for the
        // probes after it.
        std::lock_guard lock(mu);
        for (auto& [index, pending] : schedulers) {
            if (pending->ResetIfScheduled()) due.push_back(index);
        }
        for (auto& [index, running] : tunnels) {
            if (running->State() == tunnel::StateConnected) connected.push_back(running);
        }
    }
    for (const auto& running : connected) running->probeNow();
    if (due.empty()) return;
    const auto servers = loadServers();
    for (const std::int64_t index : due) {
        const bool known = servers && index < std::int64_t(servers->size());
        common::logServer(index, known ? (*servers)[std::size_t(index)].Server : std::string(),
                          "reconnecting now: the system resumed or the network changed");
        spawnConnect(index);
    }
}

}  // namespace tray
