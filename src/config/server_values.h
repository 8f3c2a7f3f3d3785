#pragma once

#include "common/error.h"
#include "config/server_config.h"
#include "platform/data_protection.h"
#include "platform/registry.h"

namespace config {

// One record read from the open store key: the values "Server.<index>.*", or
// the unprefixed ones of the older layout for legacyIndex. A value that is
// absent, of another type or of the wrong size leaves the field at its
// default; a protected private key that cannot be unprotected reads as empty,
// its stored bytes kept in UnreadablePrivateKey. Reading never fails. Needs the key opened with keyQueryValue.
ServerConfig readServer(platform::RegistryKey& key, platform::DataProtection& protection, int index);

// Writes `c` under the prefix of `index` in the order Server, PrivateKey
// (protected; for an empty key, UnreadablePrivateKey as it was read),
// PublicKey, TunnelType, LocalPort, RemotePort, stopping at the first failure
// ("registry: set <value name>: <cause>"); values written before it stay.
// AutostartEnabled is never written.
common::Result<void> writeServer(platform::RegistryKey& key, platform::DataProtection& protection, int index,
                                 const ServerConfig& c);

// Deletes the seven values of `index`; absent values and failures are ignored.
void deleteServerValues(platform::RegistryKey& key, int index);

}  // namespace config
