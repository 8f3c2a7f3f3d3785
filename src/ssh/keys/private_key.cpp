#include "ssh/keys/private_key.h"

#include "ssh/crypto/gcrypt.h"
#include "ssh/keys/der_keys.h"
#include "ssh/keys/openssh_key.h"
#include "ssh/keys/pem.h"

namespace ssh::keys {

namespace {

struct Format {
    std::string_view blockType;
    SignerResult (*parse)(wire::ByteView body);
};

constexpr Format formats[] = {
    {"RSA PRIVATE KEY", parsePkcs1},
    {"PRIVATE KEY", parsePkcs8},
    {"EC PRIVATE KEY", parseSec1},
    {"DSA PRIVATE KEY", parseDsa},
    {"OPENSSH PRIVATE KEY", parseOpenSshKey},
};

SignerResult parseFirstBlock(std::string_view text) {
    const auto block = firstPemBlock(text);
    if (!block) return common::fail("ssh: no key found");
    if (block->encrypted) return common::fail("ssh: this private key is passphrase protected");
    for (const auto& format : formats) {
        if (block->type == format.blockType) return format.parse(block->body.view());
    }
    return common::fail("ssh: unsupported key type " + common::quoted(block->type));
}

}  // namespace

common::Result<std::shared_ptr<const Signer>> parsePrivateKey(std::string_view text) {
    crypto::ensureGcrypt();
    auto signer = parseFirstBlock(text);
    // However the text fails, to the caller it is one kind of failure: this key can never be used.
    if (!signer) return common::fail(common::classify(std::move(signer.error()), common::ErrorCode::unparsableKey));
    return signer;
}

}  // namespace ssh::keys
