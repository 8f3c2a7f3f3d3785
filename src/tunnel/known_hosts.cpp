#include "tunnel/known_hosts.h"

#include <algorithm>

#include "common/base64.h"
#include "common/log.h"
#include "platform/registry_values.h"
#include "ssh/crypto/gcrypt.h"

namespace tunnel {

namespace {

// "ALGORITHM BASE64", the authorized-keys line without its line feed.
std::string recordOf(const ssh::keys::PublicKey& key) {
    std::string line = key.authorizedKeyLine();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// The key of a recorded "ALGORITHM BASE64" line.
std::optional<ssh::keys::PublicKey> keyOfRecord(const std::string& record) {
    const auto space = record.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const auto blob = common::decodeBase64(record.substr(space + 1));
    if (!blob) return std::nullopt;
    auto key = ssh::keys::PublicKey::fromWire(*blob);
    if (!key) return std::nullopt;
    return std::move(*key);
}

// OpenSSH's form of a key's fingerprint: "SHA256:" and the unpadded base64
// of the SHA-256 of its wire blob.
std::string fingerprintOf(ssh::wire::ByteView blob) {
    std::string encoded = common::encodeBase64(ssh::crypto::hash(GCRY_MD_SHA256, blob));
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "SHA256:" + encoded;
}

// The fingerprint of a recorded "ALGORITHM BASE64" line.
std::string fingerprintOfRecord(const std::string& record) {
    const auto space = record.find(' ');
    const auto blob = common::decodeBase64(space == std::string::npos ? record : record.substr(space + 1));
    return blob ? fingerprintOf(*blob) : "(not a key)";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The recorded key a user compares a refused one with: the one of its own
// type when there is one, as the server would have presented it.
std::string comparableRecord(const std::string& first, const std::vector<std::string>& proven,
                             const ssh::keys::PublicKey& presented) {
    const std::string type = presented.algorithm() + " ";
    if (first.starts_with(type)) return first;
    for (const auto& line : proven) {
        if (line.starts_with(type)) return line;
    }
    return first;
}

std::string registryPlaces(const std::string& address) {
    return "the value \"" + address + "\" of HKEY_CURRENT_USER\\" + knownHostsKeyPath + " and of its subkey Proven";
}

// What a user needs to tell a new server key from an impostor's, and which
// records to remove once the new key is known to be good.
void logChangedKey(const std::string& address, const std::string& record, const ssh::keys::PublicKey& presented) {
    common::logLine("host key of " + address + " changed: recorded " + fingerprintOfRecord(record) + ", presented " +
                    fingerprintOf(presented.wire()) + "; the recorded keys are " + registryPlaces(address) +
                    ", to be removed once the new key is known to be the server's");
}

}  // namespace

common::Result<RegistryKnownHosts::Record> RegistryKnownHosts::read(const std::string& address) {
    Record record;
    auto store = registry_.openCurrentUserKey(knownHostsKeyPath, platform::keyQueryValue);
    if (!store) {
        if (common::isCode(store.error(), platform::errorFileNotFound)) return record;
        return common::failWith("known hosts: ", store);
    }
    auto first = (*store)->queryValue(address);
    if (!first && !common::isCode(first.error(), platform::errorFileNotFound)) {
        return common::failWith("known hosts: read " + address + ": ", first);
    }
    if (first) record.first = platform::stringOf(*first).value_or("");

    auto provenStore = registry_.openCurrentUserKey(provenHostKeysKeyPath, platform::keyQueryValue);
    if (!provenStore) {
        if (common::isCode(provenStore.error(), platform::errorFileNotFound)) return record;
        return common::failWith("known hosts: ", provenStore);
    }
    auto proven = (*provenStore)->queryValue(address);
    if (!proven) {
        if (common::isCode(proven.error(), platform::errorFileNotFound)) return record;
        return common::failWith("known hosts: read the proven keys of " + address + ": ", proven);
    }
    record.proven = platform::stringsOf(*proven).value_or(std::vector<std::string>{});
    return record;
}

common::Result<void> RegistryKnownHosts::writeProven(const std::string& address,
                                                     const std::vector<std::string>& lines) {
    auto store = registry_.createCurrentUserKey(provenHostKeysKeyPath, platform::keySetValue);
    if (!store) return common::failWith("known hosts: ", store);
    if (!lines.empty()) return platform::setStringsValue(**store, address, lines);
    auto removed = (*store)->deleteValue(address);
    if (!removed && !common::isCode(removed.error(), platform::errorFileNotFound)) return removed;
    return {};
}

common::Result<void> RegistryKnownHosts::check(const std::string& address, const ssh::keys::PublicKey& key) {
    std::unique_lock lock(mutex_);
    auto recorded = read(address);
    if (!recorded) return std::unexpected(recorded.error());

    const std::string presented = recordOf(key);
    if (recorded->first) {
        if (*recorded->first == presented || contains(recorded->proven, presented)) {
            refusals_.erase(address);
            return {};
        }
        const std::string compared = comparableRecord(*recorded->first, recorded->proven, key);
        refusals_[address] =
            Refusal{{fingerprintOfRecord(compared), fingerprintOf(key.wire())}, std::move(*recorded), presented};
        lock.unlock();
        logChangedKey(address, compared, key);
        return common::fail(common::Error::withCode(
            "known hosts: the host key of " + address +
                " differs from the one recorded at the first connection; the server may be an impostor",
            common::ErrorCode::hostKeyChanged));
    }
    // Keys proven beside a first key that is gone were trusted through it:
    // they go too, before the new first key is written.
    if (!recorded->proven.empty()) {
        if (auto cleared = writeProven(address, {}); !cleared) {
            return common::failWith("known hosts: record " + address + ": ", cleared);
        }
    }
    auto store = registry_.createCurrentUserKey(knownHostsKeyPath, platform::keySetValue);
    if (!store) return common::failWith("known hosts: ", store);
    if (auto saved = platform::setStringValue(**store, address, presented); !saved) {
        return common::failWith("known hosts: record " + address + ": ", saved);
    }
    refusals_.erase(address);
    lock.unlock();
    // Trusted on first use: the user can hold this against the server's own
    // `ssh-keygen -lf` output.
    common::logLine("host key of " + address + " recorded at the first connection: " + fingerprintOf(key.wire()) +
                    " (" + key.algorithm() + ")");
    return {};
}

std::vector<ssh::keys::PublicKey> RegistryKnownHosts::recorded(const std::string& address) {
    std::lock_guard lock(mutex_);
    std::vector<ssh::keys::PublicKey> keys;
    auto recorded = read(address);
    if (!recorded || !recorded->first) return keys;
    if (auto key = keyOfRecord(*recorded->first)) keys.push_back(std::move(*key));
    for (const auto& line : recorded->proven) {
        if (auto key = keyOfRecord(line)) keys.push_back(std::move(*key));
    }
    return keys;
}

common::Result<void> RegistryKnownHosts::learn(const std::string& address, const ssh::keys::PublicKey& verified,
                                               const std::vector<ssh::keys::PublicKey>& proven) {
    std::unique_lock lock(mutex_);
    auto recorded = read(address);
    if (!recorded) return std::unexpected(recorded.error());
    const std::string verifiedLine = recordOf(verified);
    if (!recorded->first || (*recorded->first != verifiedLine && !contains(recorded->proven, verifiedLine))) {
        return common::fail("known hosts: the key " + fingerprintOf(verified.wire()) + " is no longer recorded for " +
                            address + "; the server's other keys were not recorded");
    }
    std::vector<std::string> lines = recorded->proven;
    std::string learned;
    for (const auto& key : proven) {
        const std::string line = recordOf(key);
        if (line == *recorded->first || contains(lines, line)) continue;
        lines.push_back(line);
        learned += (learned.empty() ? "" : ", ") + fingerprintOf(key.wire()) + " (" + key.algorithm() + ")";
    }
    if (learned.empty()) return {};
    if (auto saved = writeProven(address, lines); !saved) {
        return common::failWith("known hosts: record the proven keys of " + address + ": ", saved);
    }
    lock.unlock();
    // Said, so that a later connection that presents one of these keys is
    // not a surprise to whoever reads the log.
    common::logLine("host key of " + address + ": the server proved that it also holds " + learned +
                    ", now recorded beside " + fingerprintOf(verified.wire()));
    return {};
}

std::optional<RefusedHostKey> RegistryKnownHosts::refused(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto found = refusals_.find(address);
    if (found == refusals_.end()) return std::nullopt;
    return found->second.fingerprints;
}

common::Result<void> RegistryKnownHosts::replace(const std::string& address, const std::string& presentedFingerprint) {
    std::unique_lock lock(mutex_);
    const auto found = refusals_.find(address);
    if (found == refusals_.end() || found->second.fingerprints.presentedFingerprint != presentedFingerprint) {
        return common::fail("known hosts: " + address + " no longer presents the key " + presentedFingerprint +
                            "; nothing was replaced");
    }
    // Another program, or the user in the registry editor, may have changed
    // the record since: the user decided against the keys they were shown.
    auto recorded = read(address);
    if (!recorded) return std::unexpected(recorded.error());
    if (*recorded != found->second.recorded) {
        return common::fail("known hosts: the recorded key of " + address +
                            " changed after the new one was refused; nothing was replaced");
    }
    // The other keys go first: should the new key fail to be written, the
    // old one is still refused against, never joined by stale keys.
    if (!recorded->proven.empty()) {
        if (auto cleared = writeProven(address, {}); !cleared) {
            return common::failWith("known hosts: replace " + address + ": ", cleared);
        }
    }
    auto store = registry_.createCurrentUserKey(knownHostsKeyPath, platform::keySetValue);
    if (!store) return common::failWith("known hosts: ", store);
    if (auto saved = platform::setStringValue(**store, address, found->second.presentedLine); !saved) {
        return common::failWith("known hosts: replace " + address + ": ", saved);
    }
    const std::string replaced = found->second.fingerprints.recordedFingerprint;
    refusals_.erase(found);
    lock.unlock();
    common::logLine("host key of " + address + " replaced as the user decided: recorded " + replaced + ", now " +
                    presentedFingerprint);
    return {};
}

}  // namespace tunnel
