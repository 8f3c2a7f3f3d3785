// What the notification area shows: the count of connected servers, the
// tooltip and the icon's state.
#include <string>

#include "tray/icon.h"
#include "tray/tray.h"

namespace tray {

namespace {

IconState iconState(const Tray::Status& status) {
    if (status.total == 0) return IconState::noServers;
    if (status.connected == status.total) return IconState::allConnected;
    if (status.connected != 0) return IconState::someConnected;
    return IconState::noneConnected;
}

}  // namespace

Tray::Status Tray::status() {
    // Only the number of records is needed, so no stored key is unprotected for it.
    auto total = store_ != nullptr ? store_->CountServers() : config::CountServers();
    if (!total) return {};
    Status result;
    result.total = *total;
    std::lock_guard lock(mutex_);
    // Tunnels left under an index beyond the shortened list are not counted.
    for (std::int64_t index = 0; index < result.total; ++index) {
        auto found = tunnels_.find(index);
        if (found != tunnels_.end() && found->second->State() == tunnel::StateConnected) ++result.connected;
    }
    return result;
}

void Tray::updateStatus() {
    {
        // Read and shown under one hold: an update that read the status
        // before a change must not show it after the change's own update.
        std::lock_guard shown(statusMutex_);
        const Status now = status();
        layer_.setTooltip("Tarnovale - " + std::to_string(now.connected) + "/" + std::to_string(now.total) +
                          " connected");
        layer_.setIcon(generateIcon(iconState(now)));
    }
    refreshConfigDialog();
}

}  // namespace tray
