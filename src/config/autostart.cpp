#include "config/layout.h"
#include "config/store.h"
#include "platform/executable_path.h"
#include "platform/registry_values.h"

namespace config {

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
