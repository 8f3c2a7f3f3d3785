#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/secret_text.h"

namespace config {

inline constexpr std::int64_t defaultLocalPort = 1234;
inline constexpr std::int64_t defaultRemotePort = 1234;
inline constexpr std::string_view defaultTunnelType = "Forward";

// One configured server. A default-constructed record is the default record:
// what a read yields where nothing is stored and what a new server starts from.
struct ServerConfig {
    std::string Server;             // host name or address; empty: not configured yet
    common::SecretText PrivateKey;  // PEM text, plain in memory and wiped when let go; empty: no key
    std::string PublicKey;          // authorized-keys line ending with "\n"; empty: none known
    std::int64_t LocalPort = defaultLocalPort;
    std::int64_t RemotePort = defaultRemotePort;
    // The host a forward tunnel reaches from the server; empty: localhost.
    // Reverse and dynamic tunnels do not use it.
    std::string RemoteHost;
    std::string TunnelType = std::string(defaultTunnelType);  // "Forward", "Reverse" or "Dynamic"
    bool AutostartEnabled = false;                            // flag of the older layouts; read, never written
    // The stored private key exactly as read when it could not be unprotected
    // (another user's or machine's data protection); PrivateKey is empty then.
    // It is the only copy of that key, so every save writes it back unchanged
    // while PrivateKey stays empty; it travels with the record when indices
    // shift. A non-empty PrivateKey replaces it.
    std::vector<std::uint8_t> UnreadablePrivateKey;

    // Whether the record may be saved: a server and two ports in 1..65535.
    // The keys and the tunnel type are not looked at.
    common::Result<void> Validate() const;

    bool operator==(const ServerConfig&) const = default;
};

}  // namespace config
