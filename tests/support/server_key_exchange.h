#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "ssh/keys/signer.h"
#include "ssh/packet/protection.h"
#include "ssh/transport/algorithms.h"
#include "ssh/wire/reader.h"

// The server's side of a key exchange, for servers that tests play: one
// algorithm per slot, curve25519-sha256 and the host key's own signature.
namespace testsupport {

// Our KEXINIT offer: curve25519-sha256 (and the strict key exchange marker
// when `strict`), the host key's algorithm, chacha20-poly1305@openssh.com
// both ways, no compression.
ssh::transport::KexInit serverOffer(const ssh::keys::Signer& hostKey, bool strict);

// What one exchange yields: our KEX_ECDH_REPLY and the protection of both
// directions, to take over after the NEWKEYS of each side.
struct ExchangeOutcome {
    ssh::wire::Bytes reply;
    ssh::wire::Bytes exchangeHash;
    std::unique_ptr<ssh::packet::Sealer> serverToClient;
    std::unique_ptr<ssh::packet::Opener> clientToServer;
};

struct ExchangeInputs {
    std::string clientVersion;
    std::string serverVersion;
    ssh::wire::ByteView clientKexInit;
    ssh::wire::ByteView serverKexInit;
    // Empty for the first exchange, whose hash becomes the session id.
    ssh::wire::ByteView sessionId;
    // For a forged reply: the key that signs the exchange hash instead of
    // the host key, and a signature algorithm other than the agreed one.
    const ssh::keys::Signer* forgingSigner = nullptr;
    std::string forgedSignatureAlgorithm = {};
};

// Answers the client's KEX_ECDH_INIT (RFC 5656 4, RFC 8731): our ephemeral
// key, the shared secret, the exchange hash signed with `hostKey`, and the
// keys of RFC 4253 7.2.
common::Result<ExchangeOutcome> answerKeyExchange(const ExchangeInputs& inputs, const ssh::keys::Signer& hostKey,
                                                  ssh::wire::ByteView clientEcdhInit);

}  // namespace testsupport
