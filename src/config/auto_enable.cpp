#include "config/layout.h"
#include "config/store.h"
#include "platform/executable_path.h"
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

common::Result<void> ConfigStore::setAutostartRunKey(bool enabled) {
    // The path is found for both flags, so removing fails where writing would.
    auto executable = platform::executableFileName();
    if (!executable) return common::failWith("autostart: get executable path: ", executable);
    auto path = platform::fullPath(*executable);
    if (!path) return common::failWith("autostart: resolve executable path: ", path);

    auto key = registry_.createCurrentUserKey(runKeyPath, platform::keySetValue);
    if (!key) return common::failWith("autostart: open Run key: ", key);

    if (enabled) {
        // One pair of quotes, so that a path with spaces is not split at log-on.
        auto set = platform::setStringValue(**key, runValue, "\"" + *path + "\"");
        if (!set) return common::failWith("autostart: set Run value: ", set);
        return {};
    }
    auto removed = (**key).deleteValue(runValue);
    if (!removed && !common::isCode(removed.error(), platform::errorFileNotFound)) {
        return common::failWith("autostart: delete Run value: ", removed);
    }
    return {};
}

}  // namespace config
