/*
 * Checks a record before it is saved and reports the first problem in the order server, local
 * port, remote port; 0 and 65536 are refused, 65535 passes.
 */
#include "config/server_config.h"

namespace config {

namespace {

bool isPort(std::int64_t number) { return number >= 1 && number <= 65535; }

}  // namespace

common::Result<void> ServerConfig::Validate() const {
    if (Server.empty()) return common::fail("config: Server is empty");
    if (!isPort(LocalPort)) return common::fail("config: LocalPort " + std::to_string(LocalPort) + " out of range");
    if (!isPort(RemotePort)) {
        return common::fail("config: RemotePort " + std::to_string(RemotePort) + " out of range");
    }
    return {};
}

}  // namespace config
