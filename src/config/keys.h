#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/secret_text.h"

namespace config {

struct KeyPair {
    common::SecretText privateKey;  // PEM "RSA PRIVATE KEY" text, LF line ends
    std::string publicKey;          // "ssh-rsa AAAA...\n", no comment
};

// A fresh 4096-bit RSA key pair from the strong random source.
common::Result<KeyPair> generateKeys();

// The authorized-keys line ("ALGORITHM BASE64\n") of any accepted private-key text.
common::Result<std::string> derivePublicKeyFromPrivate(std::string_view privateKey);

// The line for the server's authorized_keys file that lets `publicKey` (an
// authorized-keys line) open only what a tunnel of `tunnelType` needs, and
// runs no command (OpenSSH 7.8 or later): for "Reverse" a listener on the
// server's localhost `remotePort`; for "Dynamic" connections to any host and
// port the server reaches; for anything else (a forward tunnel) connections
// to `remoteHost` (empty: localhost) at `remotePort`. A `remotePort` that is
// no port (0 among them) is refused where the line names it: a line without
// one would let the key forward anywhere; so is a `remoteHost` sshd would
// read as more than a host (common::checkForwardHost).
common::Result<std::string> authorizedKeysLine(std::string_view tunnelType, std::string_view remoteHost,
                                               std::int64_t remotePort, std::string_view publicKey);

}  // namespace config
