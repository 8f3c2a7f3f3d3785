#include "config/layout.h"
#include "config/store.h"
#include "config/store_lock.h"
#include "platform/registry_values.h"

namespace config {

common::Result<bool> ConfigStore::LoadAutoEnable() {
    const Hold hold(storeLock());
    auto key = registry_.openCurrentUserKey(storeKeyPath, readWriteRights);
    if (!key) {
        if (common::isCode(key.error(), platform::errorFileNotFound)) return false;
        return common::failWith("registry: open auto-enable: ", key);
    }
    if (auto stored = platform::readIntegerValue(**key, autoEnableValue)) return *stored != 0;

    // Never stored: the older layouts had a start flag per server, and any
    // flagged server means on. Loading also migrates the single-server layout,
    // which stores the preference itself.
    auto servers = loadServers(hold);
    if (!servers) return common::fail(servers.error());
    for (const ServerConfig& c : *servers) {
        if (!c.AutostartEnabled) continue;
        auto stored = platform::setDwordValue(**key, autoEnableValue, 1);
        if (!stored) return common::failWith("registry: migrate auto-enable: ", stored);
        return true;
    }
    // Nothing to store: the next call derives it again.
    return false;
}

common::Result<void> ConfigStore::SaveAutoEnable(bool enabled) {
    const Hold hold(storeLock());
    auto key = registry_.createCurrentUserKey(storeKeyPath, platform::keySetValue);
    if (!key) return common::failWith("registry: create auto-enable: ", key);
    auto stored = platform::setDwordValue(**key, autoEnableValue, enabled ? 1 : 0);
    if (!stored) return common::failWith("registry: set AutoEnable: ", stored);
    return {};
}

}  // namespace config
