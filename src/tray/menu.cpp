#include <utility>

#include "config/store.h"
#include "tray/dialog_hook.h"
#include "tray/tray.h"

namespace tray {

std::atomic<Tray*> globalTray{nullptr};

void Tray::Run() {
    TrayCallbacks callbacks;
    callbacks.ready = [this] { onStarted(); };
    callbacks.exiting = [this] { onExiting(); };
    // Stopping the tunnels takes a while; the loop must go on meanwhile, as
    // the exit ends by asking it to quit.
    callbacks.closeRequested = [this] { tasks_.spawn([this] { onExitClicked(); }); };
    callbacks.resumedOrNetworkChanged = [this] { onResumeOrNetworkChange(); };
    layer_.run(std::move(callbacks));
}

void Tray::onStarted() {
    cItem = layer_.addMenuItem("Open", "Open configuration dialog");
    rItem = layer_.addMenuItem("Restart", "Reconnect all saved tunnels");
    eItem = layer_.addMenuItem("Exit", "Disconnect and exit");
    globalTray.store(this);
    updateStatus();

    // Each "Open" gets a task of its own, so the listener is ready again at
    // once and a second click can bring the open window to the front.
    tasks_.spawn([this] { listen(*cItem, [this] { tasks_.spawn([this] { showConfigDialog(); }); }); });
    tasks_.spawn([this] { listen(*rItem, [this] { restartAllServers(); }); });
    tasks_.spawn([this] { listen(*eItem, [this] { onExitClicked(); }); });
    tasks_.spawn([this] { startAutoServers(); });
}

void Tray::listen(MenuItem& item, const std::function<void()>& action) {
    while (item.clicks.receive()) action();
}

void Tray::onExiting() { stopped.store(1); }

void Tray::showConfigDialog() {
    if (stopped.load() == 1) return;
    std::int32_t closed = 0;
    if (!configDialogOpen.compare_exchange_strong(closed, 1)) {
        focusConfigDialog();
        return;
    }
    ShowConfigDialog();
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
    layer_.quit();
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
    tasks_.spawn([this, index, settingsChanged] {
        if (stopped.load() == 1) return;
        bool recorded = false;
        {
            std::lock_guard lock(mu);
            recorded = tunnels.contains(index);
        }
        // A running tunnel would otherwise keep the old host, ports or key
        // while the window shows the new ones as connected.
        if (settingsChanged && recorded) {
            disconnectServer(index);
            connectServer(index);
            return;
        }
        auto autoEnable = loadAutoEnable();
        if (autoEnable && *autoEnable) connectServer(index);
    });
}

}  // namespace tray
