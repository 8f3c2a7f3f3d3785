// The tray's life: construction and destruction, the menu and its listeners,
// the configuration window, saved servers and the orderly exit.
#include <utility>

#include "config/store.h"
#include "tray/dialog_hook.h"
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
    : layer(layer),
      store(environment.store),
      startTunnel(environment.startTunnel ? std::move(environment.startTunnel) : standardStarter()),
      timers(environment.timers != nullptr ? *environment.timers : realTimers()),
      uniform(environment.uniform ? std::move(environment.uniform) : UniformSource(processUniform)),
      knownHosts(environment.knownHosts != nullptr ? *environment.knownHosts : tunnel::processKnownHosts()),
      notifications(layer, timers, stopped) {}

Tray::~Tray() {
    stopped.store(1);
    cancelAndStopAll();
    // The listeners wait on their items' clicks for as long as these are open.
    for (const auto& item : {cItem, rItem, eItem}) {
        if (item) item->clicks.close();
    }
    // Monitors end with their stopped tunnels; an attempt still under way
    // finds `stopped` set and stops what it started.
    tasks.closeAndWait();
}

std::unique_ptr<Tray> NewTray(TrayLayer& layer) { return std::make_unique<Tray>(layer); }

common::Result<std::vector<config::ServerConfig>> Tray::loadServers() {
    return store != nullptr ? store->LoadServers() : config::LoadServers();
}

common::Result<bool> Tray::loadAutoEnable() {
    return store != nullptr ? store->LoadAutoEnable() : config::LoadAutoEnable();
}

void Tray::clearServerKey(std::int64_t index) {
    // A key that could not be cleared is met again, and refused again, at
    // the next attempt; nothing more can be done about it here.
    (void)(store != nullptr ? store->ClearServerKey(int(index)) : config::ClearServerKey(int(index)));
}

std::shared_ptr<ReconnectScheduler> Tray::scheduler(std::int64_t index) {
    std::lock_guard lock(mu);
    return schedulerLocked(index);
}

std::shared_ptr<ReconnectScheduler> Tray::schedulerLocked(std::int64_t index) {
    auto& entry = schedulers[index];
    if (!entry) entry = NewReconnectScheduler(*this);
    return entry;
}

bool Tray::spawnConnect(std::int64_t index) {
    return tasks.spawn([this, index] { connectServer(index); });
}

void Tray::cancelAndStopAll() { stopEverything(false); }

void Tray::stopEverything(bool forgetSchedulers) {
    std::vector<std::shared_ptr<tunnel::Tunnel>> taken;
    {
        std::lock_guard lock(mu);
        attempts.retireAll();
        for (auto& [index, pending] : schedulers) pending->Cancel();
        for (auto& [index, running] : tunnels) taken.push_back(std::move(running));
        tunnels.clear();
        if (forgetSchedulers) schedulers.clear();
    }
    for (const auto& running : taken) running->Stop();
    std::unique_lock held(mu);
    waitForStopsLocked(held);
}

std::size_t Tray::tunnelCount() {
    std::lock_guard lock(mu);
    return tunnels.size();
}

std::atomic<Tray*> globalTray{nullptr};

void Tray::Run() {
    TrayCallbacks callbacks;
    callbacks.ready = [this] { onStarted(); };
    callbacks.exiting = [this] { onExiting(); };
    callbacks.sessionEnded = [this] { onSessionEnded(); };
    // Stopping the tunnels takes a while; the loop must go on meanwhile, as
    // the exit ends by asking it to quit.
    callbacks.closeRequested = [this] { tasks.spawn([this] { onExitClicked(); }); };
    callbacks.resumedOrNetworkChanged = [this] { onResumeOrNetworkChange(); };
    callbacks.notificationClicked = [this](std::uint64_t id) {
        tasks.spawn([this, id] { onNotificationClicked(id); });
    };
    layer.run(std::move(callbacks));
}

void Tray::onStarted() {
    cItem = layer.addMenuItem("Open", "Open configuration dialog");
    rItem = layer.addMenuItem("Restart", "Reconnect all saved tunnels");
    eItem = layer.addMenuItem("Exit", "Disconnect and exit");
    globalTray.store(this);
    updateStatus();

    // Each "Open" gets a task of its own, so the listener is ready again at
    // once and a second click can bring the open window to the front.
    tasks.spawn([this] { listen(*cItem, [this] { tasks.spawn([this] { showConfigDialog(); }); }); });
    tasks.spawn([this] { listen(*rItem, [this] { restartAllServers(); }); });
    tasks.spawn([this] { listen(*eItem, [this] { onExitClicked(); }); });
    tasks.spawn([this] { startAutoServers(); });
}

void Tray::listen(MenuItem& item, const std::function<void()>& action) {
    while (item.clicks.receive()) action();
}

void Tray::onExiting() { stopped.store(1); }

void Tray::onSessionEnded() {
    stopped.store(1);
    // As the exit does, and more: the process may end at any moment now, and
    // a save of the server list under way must not be cut off half-way, nor
    // another begun.
    config::closeStoreForProcessEnd();
}

void Tray::showConfigDialog(std::optional<std::int64_t> tab) {
    if (stopped.load() == 1) return;
    std::int32_t closed = 0;
    if (!configDialogOpen.compare_exchange_strong(closed, 1)) {
        focusConfigDialog(tab);
        return;
    }
    ShowConfigDialog(tab);
    configDialogOpen.store(0);
}

void Tray::onExitClicked() {
    std::int32_t running = 0;
    if (!stopped.compare_exchange_strong(running, 1)) return;
    cancelAndStopAll();
    // After `mu` is let go, never with it: the process ends soon after the
    // loop quits, and a save of the server list that an open configuration
    // window has under way must not be cut off half-way.
    config::waitForStoreIdle();
    layer.quit();
}

void Tray::updateButtonLabel(std::string label) {
    std::lock_guard lock(mu);
    pendingLabel = std::move(label);
}

std::string Tray::clearPendingLabel() {
    std::lock_guard lock(mu);
    return std::exchange(pendingLabel, std::string());
}

void Tray::applySavedServer(std::int64_t index, bool settingsChanged) {
    tasks.spawn([this, index, settingsChanged] {
        if (stopped.load() == 1) return;
        notifications.saved(index);
        bool underWay = false;
        {
            std::lock_guard lock(mu);
            const auto pending = schedulers.find(index);
            underWay = tunnels.contains(index) || attempts.underWay(index) ||
                       (pending != schedulers.end() && pending->second->Scheduled());
        }
        // A running tunnel, an attempt or a reconnect would otherwise keep
        // the old host, ports or key while the window shows the new ones.
        if (settingsChanged && underWay) {
            disconnectServer(index);
            connectServer(index);
            return;
        }
        auto autoEnable = loadAutoEnable();
        if (autoEnable && *autoEnable) connectServer(index);
    });
}

}  // namespace tray
