// What the tray tells its notifications of a failed start, and what a click
// on one of them leads to.
#include "common/log.h"
#include "tray/host_key_prompt.h"
#include "tray/tray.h"

namespace tray {

void Tray::noteStartFailure(std::int64_t index, const std::string& host, const common::Error& error) {
    std::optional<tunnel::RefusedHostKey> hostKey;
    if (common::isCode(error, common::ErrorCode::hostKeyChanged))
        hostKey = knownHosts_.refused(tunnel::dialAddress(host));
    std::int64_t remotePort = 0;
    if (common::isCode(error, common::ErrorCode::remoteForwardRefused)) {
        const auto servers = loadServers();
        if (servers && index < std::int64_t(servers->size())) remotePort = (*servers)[std::size_t(index)].RemotePort;
    }
    notifications_.startFailed(index, host, error, hostKey, remotePort);
}

void Tray::onNotificationClicked(std::uint64_t id) {
    if (exitBegun_.load()) return;
    const auto clicked = notifications_.find(id);
    if (!clicked) return;
    if (clicked->topic == NotificationTopic::hostKeyChanged && decideOnHostKey(clicked->index, clicked->host)) return;
    showConfigDialog(clicked->index);
}

bool Tray::decideOnHostKey(std::int64_t index, const std::string& host) {
    const std::string address = tunnel::dialAddress(host);
    // Asked afresh: the question shows the key that would be written, even
    // when the server presented yet another one since the notification.
    const auto refused = knownHosts_.refused(address);
    if (!refused) return false;
    const auto trusted = askToTrustHostKey(HostKeyQuestion{host, address, *refused});
    if (!trusted) return false;
    if (!*trusted) {
        common::logServer(index, host, "the presented host key " + refused->presentedFingerprint + " was not trusted");
        return true;
    }
    if (auto replaced = knownHosts_.replace(address, refused->presentedFingerprint); !replaced) {
        common::logServer(index, host, "host key not replaced: " + replaced.error().text());
        return true;
    }
    scheduler(index)->reset();
    connectServer(index);
    return true;
}

}  // namespace tray
