#include "platform/process_registry.h"
#include "tunnel/known_hosts.h"

namespace tunnel {

KnownHosts& processKnownHosts() {
    // Never destroyed: a tunnel still connecting while the process ends may use it.
    static auto* knownHosts = new RegistryKnownHosts(platform::processRegistry());
    return *knownHosts;
}

}  // namespace tunnel
