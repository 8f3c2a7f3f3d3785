#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/server_config.h"
#include "platform/data_protection.h"
#include "platform/registry.h"

namespace config {

// Where the configuration lives in the current user's hive.
inline constexpr std::string_view storeKeyPath = "Software\\Corvix\\Client";
inline constexpr std::string_view serverCountValue = "ServerCount";
inline constexpr std::string_view autoEnableValue = "AutoEnable";
// What loading and saving the records need of the store key.
inline constexpr platform::KeyRights readWriteRights = platform::keyQueryValue | platform::keySetValue;

// The log-on autostart entry.
inline constexpr std::string_view runKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view runValue = "Tarnovale";

// The per-server value names, in the order they are read and deleted.
inline constexpr std::string_view serverField = "Server";
inline constexpr std::string_view privateKeyField = "PrivateKey";
inline constexpr std::string_view publicKeyField = "PublicKey";
inline constexpr std::string_view localPortField = "LocalPort";
inline constexpr std::string_view remotePortField = "RemotePort";
inline constexpr std::string_view remoteHostField = "RemoteHost";
inline constexpr std::string_view tunnelTypeField = "TunnelType";
inline constexpr std::string_view autostartEnabledField = "AutostartEnabled";

// The index of the record that reads the unprefixed names of the older
// single-server layout.
inline constexpr int legacyIndex = -1;

// The dialog numbers its per-tab controls for this many servers. A stored
// count above it is damage: loading reads no further and saving deletes no
// further, so a bad count costs neither unbounded time nor memory.
inline constexpr int maxServerCount = 1000;

// "Server.<index>.<name>", e.g. "Server.12.LocalPort".
std::string serverValue(int index, std::string_view name);

// The stored "ServerCount", at most maxServerCount; nothing when it is absent,
// not an integer, or a REG_QWORD beyond the signed 64-bit range.
std::optional<int> readServerCount(platform::RegistryKey& key);

// One record read from the open store key: the values "Server.<index>.*", or
// the unprefixed ones of the older layout for legacyIndex. A value that is
// absent, of another type or of the wrong size leaves the field at its
// default; a protected private key that cannot be unprotected reads as empty,
// its stored bytes kept in UnreadablePrivateKey. Reading never fails. Needs the key opened with keyQueryValue.
ServerConfig readServer(platform::RegistryKey& key, platform::DataProtection& protection, int index);

// Whether loading record `index` would write to the store: its "TunnelType"
// is absent or empty (loading repairs it), or it has no public key while its
// private-key value may hold a key (loading derives the public key and writes
// the record back). Unprotects nothing: protected bytes count as a key, since
// only unprotecting them could tell.
bool loadWouldUpdate(platform::RegistryKey& key, int index);

// Writes `c` under the prefix of `index` in the order Server, PrivateKey
// (protected; for an empty key, UnreadablePrivateKey as it was read),
// PublicKey, TunnelType, LocalPort, RemotePort, RemoteHost, stopping at the
// first failure ("registry: set <value name>: <cause>"); values written
// before it stay. An empty RemoteHost is not written but deleted, so that a
// record written where another was, or an older version's record, carries
// none. AutostartEnabled is never written.
common::Result<void> writeServer(platform::RegistryKey& key, platform::DataProtection& protection, int index,
                                 const ServerConfig& c);

// Deletes the eight values of `index`; absent values and failures are ignored.
void deleteServerValues(platform::RegistryKey& key, int index);

}  // namespace config
