#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace config {

struct KeyPair {
    std::string privateKey;  // PEM "RSA PRIVATE KEY" text, LF line ends
    std::string publicKey;   // "ssh-rsa AAAA...\n", no comment
};

// A fresh 4096-bit RSA key pair from the strong random source.
common::Result<KeyPair> generateKeys();

// The authorized-keys line ("ALGORITHM BASE64\n") of any accepted private-key text.
common::Result<std::string> derivePublicKeyFromPrivate(std::string_view privateKey);

}  // namespace config
