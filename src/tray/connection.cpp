// The connection manager: connecting and disconnecting servers by index, the
// generations that tell a late attempt it belongs to nobody, following each
// tunnel's events, and the round of attempts after a resume or a network
// change.
#include <algorithm>
#include <vector>

#include "common/log.h"
#include "tray/dialog_hook.h"
#include "tray/invalid_key.h"
#include "tray/tray.h"

namespace tray {

namespace {

// A record without a server would be dialled at ":22", which is this very
// machine; the dialog creates such records, with a generated key, before the
// user has typed a host.
bool connectable(const config::ServerConfig& server) { return !server.Server.empty() && !server.PrivateKey.empty(); }

}  // namespace

void Tray::connectServer(std::int64_t index) {
    if (stopped.load() == 1) return;
    auto servers = loadServers();
    if (!servers || index < 0 || index >= std::int64_t(servers->size())) return;
    const config::ServerConfig& server = (*servers)[std::size_t(index)];
    if (!connectable(server)) return;
    // A port stored beyond 65535 (the registry holds any 32-bit number) must
    // not be cut down to another port: 65616 would become 80.
    if (auto valid = server.Validate(); !valid) {
        common::logServer(index, server.Server, "not connected: " + valid.error().text());
        return;
    }

    std::shared_ptr<tunnel::Tunnel> existing;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mu);
        if (auto found = tunnels.find(index); found != tunnels.end()) {
            if (found->second->State() == tunnel::StateConnected) return;
            existing = std::move(found->second);
            tunnels.erase(found);
        }
        generation = generationLocked(index);
    }
    // Frees its local listener before the replacement needs the same port.
    if (existing) existing->Stop();

    auto started = startTunnel(server.Server, std::uint16_t(server.LocalPort), std::uint16_t(server.RemotePort),
                               server.TunnelType, server.PrivateKey);
    if (!started) {
        startFailed(index, server.Server, generation, started.error());
        return;
    }

    std::shared_ptr<tunnel::Tunnel> fresh = std::move(*started);
    {
        std::lock_guard lock(mu);
        // The index was taken out while this attempt was under way: by the
        // exit, a disconnect, or a reload after which it may hold another
        // server. The tunnel belongs to nobody now.
        if (!attemptCurrentLocked(index, generation)) {
            fresh->Stop();
            return;
        }
        auto& slot = tunnels[index];
        if (slot) slot->Stop();  // a concurrent attempt for the index got there first
        slot = fresh;
    }
    scheduler(index)->Reset();
    updateStatus();
    tasks.spawn([this, index, host = server.Server, fresh] { monitorTunnel(index, host, fresh); });
}

void Tray::startFailed(std::int64_t index, const std::string& host, std::uint64_t generation,
                       const common::Error& error) {
    common::logServer(index, host, "connection failed: " + error.text());
    std::optional<std::chrono::nanoseconds> armed;
    {
        std::lock_guard lock(mu);
        if (!attemptCurrentLocked(index, generation)) return;
        // Armed under the same hold as the check, so that a disconnect cannot
        // come between them and be outlived by the reconnect.
        if (!isInvalidKeyError(error)) armed = schedulerLocked(index)->Schedule();
    }
    if (armed) {
        common::logServer(index, host, reconnectLine(*armed));
    } else if (isUnusableKeyError(error)) {
        clearServerKey(index);
        common::logServer(index, host, "private key cleared: it cannot be read as a key");
        refreshConfigDialog();
    } else if (isInvalidKeyError(error)) {
        common::logServer(index, host, "no reconnect: the server refused the key");
    }
    updateStatus();
}

void Tray::disconnectServer(std::int64_t index) {
    std::shared_ptr<tunnel::Tunnel> taken;
    {
        std::lock_guard lock(mu);
        schedulerLocked(index)->Cancel();
        retireLocked(index);
        if (auto found = tunnels.find(index); found != tunnels.end()) {
            taken = std::move(found->second);
            tunnels.erase(found);
        }
    }
    if (taken) taken->Stop();
    updateStatus();
}

void Tray::reloadServers() {
    {
        std::lock_guard lock(mu);
        retireAllLocked();
        for (auto& [index, pending] : schedulers) pending->Cancel();
        for (auto& [index, running] : tunnels) running->Stop();
        tunnels.clear();
        schedulers.clear();
    }
    updateStatus();
    startAutoServers();
}

void Tray::startAutoServers() {
    auto autoEnable = loadAutoEnable();
    if (!autoEnable || !*autoEnable) return;
    connectAllServers();
}

void Tray::connectAllServers() {
    auto servers = loadServers();
    if (!servers) return;
    for (std::size_t index = 0; index < servers->size(); ++index) {
        if (connectable((*servers)[index])) spawnConnect(std::int64_t(index));
    }
}

void Tray::disconnectAllServers() {
    auto servers = loadServers();
    if (!servers) return;
    for (std::size_t index = 0; index < servers->size(); ++index) disconnectServer(std::int64_t(index));
}

void Tray::restartAllServers() {
    if (stopped.load() == 1) return;
    auto servers = loadServers();
    if (!servers) return;
    for (std::size_t index = 0; index < servers->size(); ++index) {
        if (!connectable((*servers)[index])) continue;
        disconnectServer(std::int64_t(index));
        spawnConnect(std::int64_t(index));
    }
}

std::uint64_t Tray::generationLocked(std::int64_t index) const {
    auto found = generations.find(index);
    return found != generations.end() ? std::max(found->second, sharedGeneration) : sharedGeneration;
}

void Tray::retireLocked(std::int64_t index) { generations[index] = ++lastGeneration; }

void Tray::retireAllLocked() {
    // Above every index's own generation, so none of those needs keeping.
    sharedGeneration = ++lastGeneration;
    generations.clear();
}

bool Tray::attemptCurrentLocked(std::int64_t index, std::uint64_t generation) const {
    return stopped.load() == 0 && generationLocked(index) == generation;
}

void Tray::monitorTunnel(std::int64_t index, const std::string& host, std::shared_ptr<tunnel::Tunnel> tunnel) {
    bool connected = false;
    bool dropSeen = false;
    while (auto event = tunnel->StateChannel().receive()) {
        common::logServer(index, host, event->Reason);
        if (event->State == tunnel::StateConnected) connected = true;
        // A forwarded connection that fails reports StateError too, while the
        // session stays up: nothing to reconnect, and an attempt would only
        // count up the back-off. The tunnel's own state tells the loss of the
        // session itself; a tunnel is never revived, so it needs one reconnect.
        if (event->State == tunnel::StateError && connected && !dropSeen && tunnel->State() == tunnel::StateError) {
            dropSeen = true;
            if (const auto armed = scheduleIfRecorded(index, tunnel)) {
                common::logServer(index, host, reconnectLine(*armed));
            }
        }
        updateStatus();
        refreshConfigDialog();
    }
}

std::optional<std::chrono::nanoseconds> Tray::scheduleIfRecorded(std::int64_t index,
                                                                 const std::shared_ptr<tunnel::Tunnel>& tunnel) {
    // Checked and armed under one hold of `mu`: a disconnect, reload or exit
    // that takes the tunnel out first leaves nothing to reconnect.
    std::lock_guard lock(mu);
    auto found = tunnels.find(index);
    if (found == tunnels.end() || found->second != tunnel) return std::nullopt;
    return schedulerLocked(index)->Schedule();
}

bool Tray::reconnecting(std::int64_t index) {
    std::shared_ptr<ReconnectScheduler> found;
    {
        std::lock_guard lock(mu);
        if (auto entry = schedulers.find(index); entry != schedulers.end()) found = entry->second;
    }
    return found && found->Scheduled();
}

Tray::Activity Tray::anyConnecting() {
    Activity activity;
    std::lock_guard lock(mu);
    for (auto& [index, running] : tunnels) {
        if (running->State() == tunnel::StateConnecting) activity.connecting = true;
    }
    for (auto& [index, pending] : schedulers) {
        if (pending->Scheduled()) activity.reconnecting = true;
    }
    return activity;
}

void Tray::onResumeOrNetworkChange() {
    if (stopped.load() == 1) return;
    std::unique_ptr<Timer> expired;  // destroyed after the lock is released
    std::lock_guard lock(wakeMu);
    if (wakePending) return;
    wakePending = true;
    expired = std::move(wakeTimer);
    wakeTimer = timers.start(wakeGatherTime, [this] {
        {
            std::lock_guard gathered(wakeMu);
            wakePending = false;
        }
        tasks.spawn([this] { retryPendingNow(); });
    });
}

void Tray::retryPendingNow() {
    if (stopped.load() == 1) return;
    std::vector<std::int64_t> due;
    std::vector<std::shared_ptr<tunnel::Tunnel>> connected;
    {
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
