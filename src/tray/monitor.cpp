#include "tray/dialog_hook.h"
#include "tray/tray.h"

namespace tray {

void Tray::monitorTunnel(std::int64_t index, std::shared_ptr<tunnel::Tunnel> tunnel) {
    tunnel::TunnelState previous = tunnel::StateDisconnected;
    while (auto event = tunnel->StateChannel().receive()) {
        // Only a failure after the tunnel was up, or while a retry is already
        // pending, calls for a reconnect; repeated failures arm nothing new.
        if (event->State == tunnel::StateError && (previous == tunnel::StateConnected || reconnecting(index))) {
            scheduleIfRecorded(index, tunnel);
        }
        updateStatus();
        refreshConfigDialog();
        previous = event->State;
    }
}

void Tray::scheduleIfRecorded(std::int64_t index, const std::shared_ptr<tunnel::Tunnel>& tunnel) {
    // Checked and armed under one hold of `mu`: a disconnect, reload or exit
    // that takes the tunnel out first leaves nothing to reconnect.
    std::lock_guard lock(mu);
    auto found = tunnels.find(index);
    if (found == tunnels.end() || found->second != tunnel) return;
    schedulerLocked(index)->Schedule();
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

}  // namespace tray
