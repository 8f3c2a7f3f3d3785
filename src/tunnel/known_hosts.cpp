#include "tunnel/known_hosts.h"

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

// What a user needs to tell a new server key from an impostor's, and which
// record to remove once the new key is known to be good.
void logChangedKey(const std::string& address, const std::string& record, const ssh::keys::PublicKey& presented) {
    common::logLine("host key of " + address + " changed: recorded " + fingerprintOfRecord(record) + ", presented " +
                    fingerprintOf(presented.wire()) + "; the recorded key is the value \"" + address +
                    "\" of HKEY_CURRENT_USER\\" + knownHostsKeyPath +
                    ", to be removed once the new key is known to be the server's");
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
        if (text && *text == presented) {
            refusals_.erase(address);
            return {};
        }
        const std::string recordedLine = text ? *text : std::string();
        logChangedKey(address, recordedLine, key);
        refusals_[address] =
            Refusal{{fingerprintOfRecord(recordedLine), fingerprintOf(key.wire())}, recordedLine, presented};
        return common::fail(common::Error::withCode(
            "known hosts: the host key of " + address +
                " differs from the one recorded at the first connection; the server may be an impostor",
            common::ErrorCode::hostKeyChanged));
    }
    if (!common::isCode(recorded.error(), platform::errorFileNotFound)) {
        return common::failWith("known hosts: read " + address + ": ", recorded);
    }
    if (auto saved = platform::setStringValue(**store, address, presented); !saved) {
        return common::failWith("known hosts: record " + address + ": ", saved);
    }
    refusals_.erase(address);
    // Trusted on first use: the user can hold this against the server's own
    // `ssh-keygen -lf` output.
    common::logLine("host key of " + address + " recorded at the first connection: " + fingerprintOf(key.wire()) +
                    " (" + key.algorithm() + ")");
    return {};
}

std::optional<RefusedHostKey> RegistryKnownHosts::refused(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto found = refusals_.find(address);
    if (found == refusals_.end()) return std::nullopt;
    return found->second.fingerprints;
}

common::Result<void> RegistryKnownHosts::replace(const std::string& address, const std::string& presentedFingerprint) {
    std::lock_guard lock(mutex_);
    const auto found = refusals_.find(address);
    if (found == refusals_.end() || found->second.fingerprints.presentedFingerprint != presentedFingerprint) {
        return common::fail("known hosts: " + address + " no longer presents the key " + presentedFingerprint +
                            "; nothing was replaced");
    }
    auto store = registry_.createCurrentUserKey(knownHostsKeyPath, platform::keyQueryValue | platform::keySetValue);
    if (!store) return common::failWith("known hosts: ", store);
    // Another program, or the user in the registry editor, may have changed
    // the record since: the user decided against the key they were shown.
    auto recorded = (*store)->queryValue(address);
    const auto text = recorded ? platform::stringOf(*recorded) : std::nullopt;
    if (!text || *text != found->second.recordedLine) {
        return common::fail("known hosts: the recorded key of " + address +
                            " changed after the new one was refused; nothing was replaced");
    }
    if (auto saved = platform::setStringValue(**store, address, found->second.presentedLine); !saved) {
        return common::failWith("known hosts: replace " + address + ": ", saved);
    }
    common::logLine("host key of " + address + " replaced as the user decided: recorded " +
                    found->second.fingerprints.recordedFingerprint + ", now " + presentedFingerprint);
    refusals_.erase(found);
    return {};
}

}  // namespace tunnel
