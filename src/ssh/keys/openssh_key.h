#pragma once

#include "ssh/keys/der_keys.h"

namespace ssh::keys {

// "OPENSSH PRIVATE KEY": OpenSSH's own format (PROTOCOL.key in OpenSSH's
// sources), one key, cipher and KDF "none"; RSA, Ed25519 and ECDSA keys. An
// encrypted file gives "ssh: this private key is passphrase protected".
SignerResult parseOpenSshKey(wire::ByteView body);

}  // namespace ssh::keys
