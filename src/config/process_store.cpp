/*
 * Binds the free configuration functions to one store shared by the whole process. The first call
 * builds the store from the process registry and the platform's data protection, and later calls
 * reuse it; each function just forwards its arguments and returns the store's result.
 */
#include "config/store.h"
#include "platform/process_registry.h"

#ifdef _WIN32
#include "platform/win32/dpapi.h"
#else
#include "platform/no_protection_stand_in.h"
#endif

namespace config {

namespace {

// The store keeps a reference to this object, so it is never destroyed either and stays valid as
// long as the store does.
platform::DataProtection& processProtection() {
#ifdef _WIN32
    static auto* protection = new platform::DpapiProtection;
#else
    static auto* protection = new platform::NoProtectionStandIn;
#endif
    return *protection;
}

ConfigStore& processStore() {
    // Never destroyed: tasks that are still running when the process ends may
    // use the store until the very end.
    static auto* store = new ConfigStore(platform::processRegistry(), processProtection());
    return *store;
}

}  // namespace

common::Result<std::vector<ServerConfig>> LoadServers() { return processStore().LoadServers(); }
common::Result<void> SaveServers(const std::vector<ServerConfig>& servers) { return processStore().SaveServers(servers); }
common::Result<void> ClearServerKey(int index) { return processStore().ClearServerKey(index); }
common::Result<bool> LoadAutoEnable() { return processStore().LoadAutoEnable(); }
common::Result<void> SaveAutoEnable(bool enabled) { return processStore().SaveAutoEnable(enabled); }
common::Result<void> setAutostartRunKey(bool enabled) { return processStore().setAutostartRunKey(enabled); }

}  // namespace config
