#pragma once

#include <mutex>
#include <string>

#include "common/error.h"
#include "platform/registry.h"
#include "ssh/keys/public_key.h"

namespace tunnel {

// Trust on first use: the first host key a dial address presents is recorded;
// later connections to that address must present the same key.
class KnownHosts {
public:
    virtual ~KnownHosts() = default;
    virtual common::Result<void> check(const std::string& address, const ssh::keys::PublicKey& key) = 0;
};

// The recorded keys live in the registry under
// HKEY_CURRENT_USER\Software\Corvix\Client\KnownHosts, one REG_SZ value per
// dial address holding the key's authorized-keys form, so they survive a
// restart of the program.
class RegistryKnownHosts final : public KnownHosts {
public:
    explicit RegistryKnownHosts(platform::Registry& registry) : registry_(registry) {}
    common::Result<void> check(const std::string& address, const ssh::keys::PublicKey& key) override;

private:
    platform::Registry& registry_;
    std::mutex mutex_;  // innermost: nothing else is locked while it is held
};

inline constexpr const char* knownHostsKeyPath = "Software\\Corvix\\Client\\KnownHosts";

// The store every tunnel shares, on the process-wide registry.
KnownHosts& processKnownHosts();

}  // namespace tunnel
