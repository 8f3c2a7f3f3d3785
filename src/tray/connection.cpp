#include "tray/dialog_hook.h"
#include "tray/invalid_key.h"
#include "tray/tray.h"

namespace tray {

void Tray::connectServer(std::int64_t index) {
    if (stopped.load() == 1) return;
    auto servers = loadServers();
    if (!servers || index < 0 || index >= std::int64_t(servers->size())) return;
    const config::ServerConfig& server = (*servers)[std::size_t(index)];
    if (server.PrivateKey.empty()) return;

    std::shared_ptr<tunnel::Tunnel> existing;
    {
        std::lock_guard lock(mu);
        if (auto found = tunnels.find(index); found != tunnels.end()) {
            if (found->second->State() == tunnel::StateConnected) return;
            existing = std::move(found->second);
            tunnels.erase(found);
        }
    }
    // Frees its local listener before the replacement needs the same port.
    if (existing) existing->Stop();

    auto started = startTunnel_(server.Server, std::uint16_t(server.LocalPort), std::uint16_t(server.RemotePort),
                                server.TunnelType, server.PrivateKey);
    if (!started) {
        if (isInvalidKeyError(started.error())) {
            clearServerKey(index);
            refreshConfigDialog();
        } else {
            scheduler(index)->Schedule();
        }
        updateStatus();
        return;
    }

    std::shared_ptr<tunnel::Tunnel> fresh = std::move(*started);
    {
        std::lock_guard lock(mu);
        // Exit emptied the table while this attempt was under way; recording
        // the tunnel now would leave it running past the exit.
        if (stopped.load() == 1) {
            fresh->Stop();
            return;
        }
        auto& slot = tunnels[index];
        if (slot) slot->Stop();  // a concurrent attempt for the index got there first
        slot = fresh;
    }
    scheduler(index)->Reset();
    updateStatus();
    tasks_.spawn([this, index, fresh] { monitorTunnel(index, fresh); });
}

void Tray::disconnectServer(std::int64_t index) {
    scheduler(index)->Cancel();
    std::shared_ptr<tunnel::Tunnel> taken;
    {
        std::lock_guard lock(mu);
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
    auto servers = loadServers();
    if (!servers) return;
    for (std::size_t index = 0; index < servers->size(); ++index) {
        if (!(*servers)[index].PrivateKey.empty()) spawnConnect(std::int64_t(index));
    }
}

void Tray::connectAllServers() {
    auto servers = loadServers();
    if (!servers) return;
    for (std::size_t index = 0; index < servers->size(); ++index) {
        if (!(*servers)[index].PrivateKey.empty()) spawnConnect(std::int64_t(index));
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
        if ((*servers)[index].PrivateKey.empty()) continue;
        disconnectServer(std::int64_t(index));
        spawnConnect(std::int64_t(index));
    }
}

}  // namespace tray
