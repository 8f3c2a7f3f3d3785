#include "common/log.h"
#include "tray/backoff.h"
#include "tray/dialog_hook.h"
#include "tray/tray.h"

namespace tray {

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

}  // namespace tray
