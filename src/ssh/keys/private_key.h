#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"
#include "ssh/keys/signer.h"

namespace ssh::keys {

// Parses the first well-formed PEM block of a private-key text: "RSA PRIVATE
// KEY", "PRIVATE KEY" (PKCS #8), "EC PRIVATE KEY", "DSA PRIVATE KEY" and
// "OPENSSH PRIVATE KEY", unencrypted. Errors are the bare causes ("ssh: no key
// found", "ssh: this private key is passphrase protected", "ssh: unsupported
// key type \"TYPE\"", or a short decoder message), each carrying
// ErrorCode::unparsableKey; no byte of the key text ever appears in them.
common::Result<std::shared_ptr<const Signer>> parsePrivateKey(std::string_view text);

}  // namespace ssh::keys
