#include "config/layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/registry_values.h"

namespace config {

namespace {

// With legacyIndex the field "Server" stays "Server"; with index 0 it becomes "Server.0.Server".
// Only reading goes through here: the writing and deleting functions call serverValue directly and
// so need a real index.
std::string recordValue(int index, std::string_view field) {
    return index == legacyIndex ? std::string(field) : serverValue(index, field);
}

// The stored private key: plain PEM text as REG_SZ or REG_EXPAND_SZ, or its
// protected form as REG_BINARY. Protected bytes that this user cannot
// unprotect (a store copied from another user or machine) give an empty key
// and are kept in `unreadable`, so that saves write them back.
void readPrivateKey(platform::RegistryKey& key, platform::DataProtection& protection, std::string_view name,
                    ServerConfig& c) {
    auto value = key.queryValue(name);
    if (!value) return;
    if (value->type != platform::ValueType::Binary) {
        if (auto text = platform::stringOf(*value)) c.PrivateKey = *text;
        return;
    }
    auto plain = protection.unprotect(value->data);
    if (!plain) {
        c.UnreadablePrivateKey = std::move(value->data);
        return;
    }
    c.PrivateKey = std::string(plain->begin(), plain->end());
    // The unprotected bytes are a second plain copy of the key, so they are overwritten before the
    // buffer is freed.
    common::wipe(plain->data(), plain->size());
}

common::Result<void> writePrivateKey(platform::RegistryKey& key, platform::DataProtection& protection,
                                     std::string_view name, const ServerConfig& c) {
    const std::string& pem = c.PrivateKey;
    // A non-empty key must win over the kept bytes, so these are written back only while there is
    // no new key.
    if (pem.empty() && !c.UnreadablePrivateKey.empty()) {
        return key.setValue(name, platform::ValueType::Binary, c.UnreadablePrivateKey);
    }
    // An empty key is stored as text, not as protected bytes: loadWouldUpdate counts any binary
    // value as a key and would otherwise ask for a load each time.
    if (pem.empty()) return platform::setStringValue(key, name, "");
    auto sealed = protection.protect(std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()));
    if (!sealed) return common::fail(sealed.error());
    return key.setValue(name, platform::ValueType::Binary, *sealed);
}

common::Result<void> writeRemoteHost(platform::RegistryKey& key, const std::string& name, const std::string& host) {
    if (!host.empty()) return platform::setStringValue(key, name, host);
    auto deleted = key.deleteValue(name);
    if (!deleted && !common::isCode(deleted.error(), platform::errorFileNotFound)) return deleted;
    return {};
}

}  // namespace

std::string serverValue(int index, std::string_view name) {
    return "Server." + std::to_string(index) + "." + std::string(name);
}

std::optional<int> readServerCount(platform::RegistryKey& key) {
    const auto number = platform::readIntegerValue(key, serverCountValue);
    if (!number) return std::nullopt;
    // A REG_QWORD is a signed number to us; above this it would be negative.
    if (*number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    // The limit is applied in 64 bits, before narrowing to int: 5000 gives 1000. A stored 0 stays
    // 0, which callers tell apart from no count at all, the sign of the older layout.
    return static_cast<int>(std::min<std::uint64_t>(*number, maxServerCount));
}

ServerConfig readServer(platform::RegistryKey& key, platform::DataProtection& protection, int index) {
    ServerConfig c;
    if (auto text = platform::readStringValue(key, recordValue(index, serverField))) c.Server = *text;
    readPrivateKey(key, protection, recordValue(index, privateKeyField), c);
    if (auto text = platform::readStringValue(key, recordValue(index, publicKeyField))) c.PublicKey = *text;
    // Ports are taken as stored, unchecked: Validate decides what may be used.
    if (auto number = platform::readIntegerValue(key, recordValue(index, localPortField))) {
        c.LocalPort = static_cast<std::int64_t>(*number);
    }
    if (auto number = platform::readIntegerValue(key, recordValue(index, remotePortField))) {
        c.RemotePort = static_cast<std::int64_t>(*number);
    }
    if (auto text = platform::readStringValue(key, recordValue(index, remoteHostField))) c.RemoteHost = *text;
    if (auto text = platform::readStringValue(key, recordValue(index, tunnelTypeField)); text && !text->empty()) {
        c.TunnelType = *text;
    }
    if (auto number = platform::readIntegerValue(key, recordValue(index, autostartEnabledField))) {
        c.AutostartEnabled = *number != 0;
    }
    return c;
}

// These tests mirror the conditions under which loadIndexed writes, so a change to one needs the
// same change in the other.
bool loadWouldUpdate(platform::RegistryKey& key, int index) {
    const auto tunnelType = platform::readStringValue(key, serverValue(index, tunnelTypeField));
    if (!tunnelType || tunnelType->empty()) return true;
    const auto publicKey = platform::readStringValue(key, serverValue(index, publicKeyField));
    if (publicKey && !publicKey->empty()) return false;
    const auto privateKey = key.queryValue(serverValue(index, privateKeyField));
    if (!privateKey) return false;
    if (privateKey->type == platform::ValueType::Binary) return true;
    const auto text = platform::stringOf(*privateKey);
    // Non-empty text answers true even if no public key can be derived from it; the caller then
    // does a full load.
    return text && !text->empty();
}

common::Result<void> writeServer(platform::RegistryKey& key, platform::DataProtection& protection, int index,
                                 const ServerConfig& c) {
    using Write = std::function<common::Result<void>(const std::string& name)>;
    // Ports keep their low 32 bits, as the registry's DWORD holds them.
    const auto port = [](std::int64_t number) { return static_cast<std::uint32_t>(number); };
    const std::pair<std::string_view, Write> writes[] = {
        {serverField, [&](const std::string& name) { return platform::setStringValue(key, name, c.Server); }},
        {privateKeyField, [&](const std::string& name) { return writePrivateKey(key, protection, name, c); }},
        {publicKeyField, [&](const std::string& name) { return platform::setStringValue(key, name, c.PublicKey); }},
        {tunnelTypeField, [&](const std::string& name) { return platform::setStringValue(key, name, c.TunnelType); }},
        {localPortField,
         [&](const std::string& name) { return platform::setDwordValue(key, name, port(c.LocalPort)); }},
        {remotePortField,
         [&](const std::string& name) { return platform::setDwordValue(key, name, port(c.RemotePort)); }},
        {remoteHostField, [&](const std::string& name) { return writeRemoteHost(key, name, c.RemoteHost); }},
    };
    for (const auto& [field, write] : writes) {
        const std::string name = serverValue(index, field);
        if (auto written = write(name); !written) return common::failWith("registry: set " + name + ": ", written);
    }
    return {};
}

void deleteServerValues(platform::RegistryKey& key, int index) {
    static constexpr std::array fields = {serverField,     privateKeyField, publicKeyField,  localPortField,
                                          remotePortField, remoteHostField, tunnelTypeField, autostartEnabledField};
    for (std::string_view field : fields) {
        // A value that is already gone is what this wants.
        (void)key.deleteValue(serverValue(index, field));
    }
}

}  // namespace config
