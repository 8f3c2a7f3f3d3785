#include "config/keys.h"

#include "ssh/keys/private_key.h"

namespace config {

common::Result<std::string> derivePublicKeyFromPrivate(std::string_view privateKey) {
    auto signer = ssh::keys::parsePrivateKey(privateKey);
    if (!signer) return common::failWith("parse private key: ", signer);
    return (*signer)->publicKey().authorizedKeyLine() + "\n";
}

}  // namespace config
