#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
// later connections to that address must present a recorded key. Beside it
// the server's other host keys are recorded once the server has proved, on a
// connection that presented a recorded key, that it holds them: a server that
// later presents one of those is not taken for an impostor. A key the server
// no longer lists stays recorded until a replace: OpenSSH's client drops such
// keys, but here nothing recorded is taken away on the server's word alone.
class KnownHosts {
public:
    virtual ~KnownHosts() = default;
    // Fails with ErrorCode::hostKeyChanged when `key` is none of the keys
    // recorded for `address`; it is then remembered as the address's refused one.
    virtual common::Result<void> check(const std::string& address, const ssh::keys::PublicKey& key) = 0;
    // The keys recorded for `address`: the one accepted at the first
    // connection (or by replace) first, then the others the server proved.
    // A record that cannot be read as a key is left out.
    virtual std::vector<ssh::keys::PublicKey> recorded(const std::string& address) = 0;
    // Records `proven`, the server's further keys, beside the keys of
    // `address`, provided `verified`, the key the same connection presented,
    // is still one of them; a key recorded already is not written again.
    virtual common::Result<void> learn(const std::string& address, const ssh::keys::PublicKey& verified,
                                       const std::vector<ssh::keys::PublicKey>& proven) = 0;
    // The key `address` presented last, when it was refused and no key has
    // been accepted for the address since.
    virtual std::optional<RefusedHostKey> refused(const std::string& address) = 0;
    // Records the refused key of `address` in place of the recorded ones,
    // only while that refused key is still the one with
    // `presentedFingerprint` and the recorded ones are still those it was
    // refused against: the key written is exactly the one whose fingerprint
    // the user was shown. The server's other keys, which were proved by the
    // key replaced, go with it; the server proves its new ones again.
    virtual common::Result<void> replace(const std::string& address, const std::string& presentedFingerprint) = 0;
};

// The recorded keys live in the registry under
// HKEY_CURRENT_USER\Software\Corvix\Client\KnownHosts, so they survive a
// restart of the program. Each key is kept in its authorized-keys form
// ("ssh-ed25519 AAAA..."), in two places per dial address:
//  - the REG_SZ value named by the address, in KnownHosts itself, holds the
//    key accepted at the first connection (or by replace), just as before
//    the server's other keys were learned, so that a version of the program
//    that knows only that value reads what it always read;
//  - the REG_MULTI_SZ value named by the address, in the subkey
//    KnownHosts\Proven, holds the server's other keys, one text each, once
//    the server has proved that it holds them. Without the first value it
//    counts for nothing, and the first connection afterwards removes it.
class RegistryKnownHosts final : public KnownHosts {
public:
    explicit RegistryKnownHosts(platform::Registry& registry) : registry_(registry) {}
    common::Result<void> check(const std::string& address, const ssh::keys::PublicKey& key) override;
    std::vector<ssh::keys::PublicKey> recorded(const std::string& address) override;
    common::Result<void> learn(const std::string& address, const ssh::keys::PublicKey& verified,
                               const std::vector<ssh::keys::PublicKey>& proven) override;
    std::optional<RefusedHostKey> refused(const std::string& address) override;
    common::Result<void> replace(const std::string& address, const std::string& presentedFingerprint) override;

private:
    // What is recorded for an address, in authorized-keys form.
    struct Record {
        std::optional<std::string> first;  // the value named by the address
        std::vector<std::string> proven;   // KnownHosts\Proven
        bool operator==(const Record&) const = default;
    };
    // A refused key, with the authorized-keys forms of the keys involved.
    struct Refusal {
        RefusedHostKey fingerprints;
        Record recorded;
        std::string presentedLine;
    };

    // Under mutex_.
    common::Result<Record> read(const std::string& address);
    common::Result<void> writeProven(const std::string& address, const std::vector<std::string>& lines);

    platform::Registry& registry_;
    // Innermost: nothing else is locked while it is held, not even the log,
    // whose lines are written after it is let go.
    std::mutex mutex_;
    // Kept in memory only: a refusal is decided on while the program runs.
    std::map<std::string, Refusal> refusals_;
};

inline constexpr const char* knownHostsKeyPath = "Software\\Corvix\\Client\\KnownHosts";
inline constexpr const char* provenHostKeysKeyPath = "Software\\Corvix\\Client\\KnownHosts\\Proven";

// The store every tunnel shares, on the process-wide registry.
KnownHosts& processKnownHosts();

}  // namespace tunnel
