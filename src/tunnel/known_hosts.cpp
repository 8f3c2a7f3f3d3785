#include "tunnel/known_hosts.h"

#include "platform/registry_values.h"

namespace tunnel {

namespace {

// "ALGORITHM BASE64", the authorized-keys line without its line feed.
std::string recordOf(const ssh::keys::PublicKey& key) {
    std::string line = key.authorizedKeyLine();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

common::Result<void> RegistryKnownHosts::check(const std::string& address, const ssh::keys::PublicKey& key) {
    std::lock_guard lock(mutex_);
    auto store = registry_.createCurrentUserKey(knownHostsKeyPath, platform::keyQueryValue | platform::keySetValue);
    if (!store) return common::failWith("known hosts: ", store);

    const std::string presented = recordOf(key);
    auto recorded = (*store)->queryValue(address);
    if (recorded) {
        const auto text = platform::stringOf(*recorded);
        if (text && *text == presented) return {};
        return common::fail("known hosts: the host key of " + address +
                            " differs from the one recorded at the first connection; the server may be an impostor");
    }
    if (!common::isCode(recorded.error(), platform::errorFileNotFound)) {
        return common::failWith("known hosts: read " + address + ": ", recorded);
    }
    if (auto saved = platform::setStringValue(**store, address, presented); !saved) {
        return common::failWith("known hosts: record " + address + ": ", saved);
    }
    return {};
}

}  // namespace tunnel
