// The tray's life: construction and destruction, the menu and its listeners,
// the configuration window, saved servers and the orderly exit.
#include <utility>

#include "config/store.h"
#include "tray/tray.h"

namespace tray {

namespace {

TunnelStarter standardStarter() {
    return [](const std::string& server, const tunnel::Forwarding& forwarding, const std::string& key) {
        return tunnel::StartTunnel(server, forwarding, key);
    };
}

}  // namespace

Tray::Tray(TrayLayer& layer, TrayEnvironment environment)
    : layer_(layer),
      configDialog_(environment.configDialog),
      store_(environment.store),
      startTunnel_(environment.startTunnel ? std::move(environment.startTunnel) : standardStarter()),
      timers_(environment.timers != nullptr ? *environment.timers : realTimers()),
      uniform_(environment.uniform ? std::move(environment.uniform) : UniformSource(processUniform)),
      knownHosts_(environment.knownHosts != nullptr ? *environment.knownHosts : tunnel::processKnownHosts()),
      notifications_(layer_, timers_, exitBegun_) {}

Tray::~Tray() {
    exitBegun_.store(true);
    cancelAndStopAll();
    // The listeners wait on their items' clicks for as long as these are open.
    for (const auto& item : {openItem_, restartItem_, exitItem_}) {
        if (item) item->clicks.close();
    }
    // Monitors end with their stopped tunnels; an attempt still under way
    // finds `exitBegun_` set and stops what it started.
    tasks_.closeAndWait();
}

common::Result<std::vector<config::ServerConfig>> Tray::loadServers() {
    return store_ != nullptr ? store_->LoadServers() : config::LoadServers();
}

common::Result<bool> Tray::loadAutoEnable() {
    return store_ != nullptr ? store_->LoadAutoEnable() : config::LoadAutoEnable();
}

std::shared_ptr<ReconnectScheduler> Tray::scheduler(std::int64_t index) {
    std::lock_guard lock(mutex_);
    return schedulerLocked(index);
}

std::shared_ptr<ReconnectScheduler> Tray::schedulerLocked(std::int64_t index) {
    auto& entry = schedulers_[index];
    if (!entry) {
        // The attempt runs as a task of the tray, not on the timer's thread,
        // so disarming never has to wait for a connect attempt. Its index is
        // looked up there, not here: a record before it may be deleted
        // meanwhile.
        entry = std::make_shared<ReconnectScheduler>(timers_, uniform_, [this](std::weak_ptr<ReconnectScheduler> due) {
            tasks_.spawn([this, due = std::move(due)] { reconnectServer(due); });
        });
    }
    return entry;
}

bool Tray::spawnConnect(std::int64_t index) {
    return tasks_.spawn([this, index] { connectServer(index); });
}

void Tray::cancelAndStopAll() { stopEverything(false); }

void Tray::stopEverything(bool forgetSchedulers) {
    std::vector<std::shared_ptr<tunnel::Tunnel>> taken;
    {
        std::lock_guard lock(mutex_);
        attempts_.retireAll();
        for (auto& [index, pending] : schedulers_) pending->cancel();
        for (auto& [index, running] : tunnels_) taken.push_back(std::move(running));
        tunnels_.clear();
        if (forgetSchedulers) schedulers_.clear();
    }
    for (const auto& running : taken) running->Stop();
    std::unique_lock held(mutex_);
    waitForStopsLocked(held);
}

void Tray::run() {
    TrayCallbacks callbacks;
    callbacks.ready = [this] { onStarted(); };
    callbacks.exiting = [this] { onExiting(); };
    callbacks.sessionEnded = [this] { onSessionEnded(); };
    // Stopping the tunnels takes a while; the loop must go on meanwhile, as
    // the exit ends by asking it to quit.
    callbacks.closeRequested = [this] { tasks_.spawn([this] { onExitClicked(); }); };
    callbacks.resumedOrNetworkChanged = [this] { onResumeOrNetworkChange(); };
    callbacks.notificationClicked = [this](std::uint64_t id) {
        tasks_.spawn([this, id] { onNotificationClicked(id); });
    };
    layer_.run(std::move(callbacks));
}

void Tray::onStarted() {
    openItem_ = layer_.addMenuItem("Open", "Open configuration dialog");
    restartItem_ = layer_.addMenuItem("Restart", "Reconnect all saved tunnels");
    exitItem_ = layer_.addMenuItem("Exit", "Disconnect and exit");
    updateStatus();

    // Each "Open" gets a task of its own, so the listener is ready again at
    // once and a second click can bring the open window to the front.
    tasks_.spawn([this] { listen(*openItem_, [this] { tasks_.spawn([this] { showConfigDialog(); }); }); });
    tasks_.spawn([this] { listen(*restartItem_, [this] { restartAllServers(); }); });
    tasks_.spawn([this] { listen(*exitItem_, [this] { onExitClicked(); }); });
    tasks_.spawn([this] { startAutoServers(); });
}

void Tray::listen(MenuItem& item, const std::function<void()>& action) {
    while (item.clicks.receive()) action();
}

void Tray::onExiting() { exitBegun_.store(true); }

void Tray::onSessionEnded() {
    exitBegun_.store(true);
    // As the exit does, and more: the process may end at any moment now, and
    // a save of the server list under way must not be cut off half-way, nor
    // another begun.
    config::closeStoreForProcessEnd();
}

void Tray::showConfigDialog(std::optional<std::int64_t> tab) {
    if (exitBegun_.load()) return;
    if (configDialog_ == nullptr) return;
    if (configDialogOpen_.exchange(true)) {
        configDialog_->focus(tab);
        return;
    }
    configDialog_->show(tab, *this);
    configDialogOpen_.store(false);
}

void Tray::refreshConfigDialog() {
    if (configDialog_ != nullptr) configDialog_->refresh();
}

void Tray::onExitClicked() {
    if (exitBegun_.exchange(true)) return;
    cancelAndStopAll();
    // After `mutex_` is let go, never with it: the process ends soon after the
    // loop quits, and a save of the server list that an open configuration
    // window has under way must not be cut off half-way.
    config::waitForStoreIdle();
    layer_.quit();
}

void Tray::applySavedServer(std::int64_t index, bool settingsChanged) {
    tasks_.spawn([this, index, settingsChanged] {
        if (exitBegun_.load()) return;
        notifications_.saved(index);
        bool underWay = false;
        {
            std::lock_guard lock(mutex_);
            const auto pending = schedulers_.find(index);
            underWay = tunnels_.contains(index) || attempts_.underWay(index) ||
                       (pending != schedulers_.end() && pending->second->scheduled());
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
