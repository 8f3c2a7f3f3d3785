#include <string>

#include "tray/dialog_hook.h"
#include "tray/status_icons.h"
#include "tray/tray.h"

namespace tray {

Tray::Status Tray::status() {
    // Only the number of records is needed, so no stored key is unprotected for it.
    auto total = store_ != nullptr ? store_->CountServers() : config::CountServers();
    if (!total) return {};
    Status result;
    result.total = *total;
    std::lock_guard lock(mu);
    // Tunnels left under an index beyond the shortened list are not counted.
    for (std::int64_t index = 0; index < result.total; ++index) {
        auto found = tunnels.find(index);
        if (found != tunnels.end() && found->second->State() == tunnel::StateConnected) ++result.connected;
    }
    return result;
}

void Tray::updateStatus() {
    const Status now = status();
    layer_.setTooltip("Tarnovale - " + std::to_string(now.connected) + "/" + std::to_string(now.total) + " connected");
    if (now.total == 0) {
        showIconGray(layer_);
    } else if (now.connected == now.total) {
        showIconGreen(layer_);
    } else if (now.connected != 0) {
        showIconAmber(layer_);
    } else {
        showIconRed(layer_);
    }
    refreshConfigDialog();
}

}  // namespace tray
