#pragma once

#include <string>
#include <string_view>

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

}  // namespace config
