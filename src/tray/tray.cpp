#include "tray/tray.h"

namespace tray {

namespace {

TunnelStarter standardStarter() {
    return
        [](const std::string& server, std::uint16_t localPort, std::uint16_t remotePort, const std::string& tunnelType,
           const std::string& key) { return tunnel::StartTunnel(server, localPort, remotePort, tunnelType, key); };
}

}  // namespace

Tray::Tray(TrayLayer& layer, TrayEnvironment environment)
    : layer_(layer),
      store_(environment.store),
      startTunnel_(environment.startTunnel ? std::move(environment.startTunnel) : standardStarter()),
      timers_(environment.timers != nullptr ? *environment.timers : realTimers()),
      uniform_(environment.uniform ? std::move(environment.uniform) : UniformSource(processUniform)) {}

Tray::~Tray() {
    stopped.store(1);
    cancelAndStopAll();
    // The listeners wait on their items' clicks for as long as these are open.
    for (const auto& item : {cItem, rItem, eItem}) {
        if (item) item->clicks.close();
    }
    // Monitors end with their stopped tunnels; an attempt still under way
    // finds `stopped` set and stops what it started.
    tasks_.closeAndWait();
}

std::unique_ptr<Tray> NewTray(TrayLayer& layer) { return std::make_unique<Tray>(layer); }

common::Result<std::vector<config::ServerConfig>> Tray::loadServers() {
    return store_ != nullptr ? store_->LoadServers() : config::LoadServers();
}

common::Result<bool> Tray::loadAutoEnable() {
    return store_ != nullptr ? store_->LoadAutoEnable() : config::LoadAutoEnable();
}

void Tray::clearServerKey(std::int64_t index) {
    // A key that could not be cleared is met again, and refused again, at
    // the next attempt; nothing more can be done about it here.
    (void)(store_ != nullptr ? store_->ClearServerKey(int(index)) : config::ClearServerKey(int(index)));
}

std::shared_ptr<ReconnectScheduler> Tray::scheduler(std::int64_t index) {
    std::lock_guard lock(mu);
    return schedulerLocked(index);
}

std::shared_ptr<ReconnectScheduler> Tray::schedulerLocked(std::int64_t index) {
    auto& entry = schedulers[index];
    if (!entry) entry = NewReconnectScheduler(*this, index);
    return entry;
}

void Tray::spawnConnect(std::int64_t index) {
    tasks_.spawn([this, index] { connectServer(index); });
}

void Tray::cancelAndStopAll() {
    std::lock_guard lock(mu);
    retireAllLocked();
    for (auto& [index, pending] : schedulers) pending->Cancel();
    for (auto& [index, running] : tunnels) running->Stop();
    tunnels.clear();
}

std::size_t Tray::tunnelCount() {
    std::lock_guard lock(mu);
    return tunnels.size();
}

}  // namespace tray
