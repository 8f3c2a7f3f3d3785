#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"
#include "platform/registry.h"
#include "ssh/keys/public_key.h"

namespace tunnel {

// A host key refused because another one is recorded for its address, by
// the fingerprints (OpenSSH's SHA256 form) a user compares with the server's.
struct RefusedHostKey {
    std::string recordedFingerprint;
    std::string presentedFingerprint;
};

// Trust on first use: the first host key a dial address presents is recorded;
// later connections to that address must present the same key.
class KnownHosts {
public:
    virtual ~KnownHosts() = default;
    // Fails with ErrorCode::hostKeyChanged when another key is recorded for
    // `address`; that key is then remembered as the address's refused one.
    virtual common::Result<void> check(const std::string& address, const ssh::keys::PublicKey& key) = 0;
    // The key `address` presented last, when it was refused and no key has
    // been accepted for the address since.
    virtual std::optional<RefusedHostKey> refused(const std::string& address) = 0;
    // Records the refused key of `address` in place of the recorded one, only
    // while that refused key is still the one with `presentedFingerprint` and
    // the recorded one is still the one it was refused against: the key
    // written is exactly the one whose fingerprint the user was shown.
    virtual common::Result<void> replace(const std::string& address, const std::string& presentedFingerprint) = 0;
};

// The recorded keys live in the registry under
// HKEY_CURRENT_USER\Software\Corvix\Client\KnownHosts, one REG_SZ value per
// dial address holding the key's authorized-keys form, so they survive a
// restart of the program.
class RegistryKnownHosts final : public KnownHosts {
public:
    explicit RegistryKnownHosts(platform::Registry& registry) : registry_(registry) {}
    common::Result<void> check(const std::string& address, const ssh::keys::PublicKey& key) override;
    std::optional<RefusedHostKey> refused(const std::string& address) override;
    common::Result<void> replace(const std::string& address, const std::string& presentedFingerprint) override;

private:
    // A refused key, with the authorized-keys forms of both keys.
    struct Refusal {
        RefusedHostKey fingerprints;
        std::string recordedLine;
        std::string presentedLine;
    };

    platform::Registry& registry_;
    std::mutex mutex_;  // innermost: nothing else is locked while it is held
    // Kept in memory only: a refusal is decided on while the program runs.
    std::map<std::string, Refusal> refusals_;
};

inline constexpr const char* knownHostsKeyPath = "Software\\Corvix\\Client\\KnownHosts";

// The store every tunnel shares, on the process-wide registry.
KnownHosts& processKnownHosts();

}  // namespace tunnel
