/*
 * The server's half of a key exchange is computed here without any network access or lasting
 * state. serverOffer() builds a proposal with one real algorithm per list, so negotiation either
 * lands on it or fails. answerKeyExchange() takes both KEXINIT payloads and the client's ECDH
 * message, then works out the shared secret, the exchange hash, the signed reply and the packet
 * protection for both directions. Sending the reply and switching to the new keys at the right
 * moment is left to the caller.
 */
#include "support/server_key_exchange.h"

#include "ssh/crypto/gcrypt.h"
#include "ssh/keys/secret_bytes.h"
#include "ssh/kex/method.h"
#include "ssh/messages.h"
#include "ssh/wire/writer.h"

namespace testsupport {

namespace {

constexpr const char* kexName = "curve25519-sha256";
constexpr const char* cipherName = "chacha20-poly1305@openssh.com";

// HASH(K || H || letter || session_id), extended with HASH(K || H || so far)
// until there are enough bytes (RFC 4253 7.2).
ssh::wire::Bytes deriveKey(int algorithm, ssh::wire::ByteView secret, ssh::wire::ByteView exchangeHash,
                           ssh::wire::ByteView sessionId, char letter, std::size_t size) {
    ssh::wire::Writer encodedSecret;
    encodedSecret.mpint(secret);
    ssh::wire::Writer first;
    first.raw(encodedSecret.bytes()).raw(exchangeHash).byte(std::uint8_t(letter)).raw(sessionId);
    ssh::wire::Bytes key = ssh::crypto::hash(algorithm, first.bytes());
    // For a size of 64 with a 32-byte hash, the first hash gives 32 bytes and one more round
    // completes the key. Each round hashes all the bytes so far, not just the last block. A size
    // of 0 skips the loop and yields an empty key.
    while (key.size() < size) {
        ssh::wire::Writer more;
        more.raw(encodedSecret.bytes()).raw(exchangeHash).raw(key);
        const ssh::wire::Bytes next = ssh::crypto::hash(algorithm, more.bytes());
        key.insert(key.end(), next.begin(), next.end());
    }
    key.resize(size);
    return key;
}

// The letters select the IV, the cipher key and the MAC key, in that order.
ssh::packet::DirectionKeys directionKeys(int algorithm, ssh::wire::ByteView secret, ssh::wire::ByteView hash,
                                         ssh::wire::ByteView sessionId, const ssh::packet::KeySizes& sizes,
                                         const char letters[3]) {
    return {deriveKey(algorithm, secret, hash, sessionId, letters[0], sizes.ivBytes),
            deriveKey(algorithm, secret, hash, sessionId, letters[1], sizes.keyBytes),
            deriveKey(algorithm, secret, hash, sessionId, letters[2], sizes.macKeyBytes)};
}

void wipe(ssh::packet::DirectionKeys& keys) {
    for (auto* part : {&keys.iv, &keys.key, &keys.macKey}) ssh::crypto::wipe(part->data(), part->size());
}

}  // namespace

ssh::transport::KexInit serverOffer(const ssh::keys::Signer& hostKey, bool strict) {
    ssh::transport::KexInit offer;
    offer.kex = {kexName};
    // The marker is a flag inside the method list rather than a method, so it follows the real
    // one. The client's marker has a different name, so the two can't be negotiated as a match.
    if (strict) offer.kex.push_back(ssh::transport::strictKexServer);
    // The signer must support at least one algorithm, as front() on an empty list is undefined.
    offer.hostKey = {hostKey.signatureAlgorithms().front()};
    offer.cipherClientToServer = offer.cipherServerToClient = {cipherName};
    // An AEAD cipher makes the MAC lists moot, but they may not be empty.
    offer.macClientToServer = offer.macServerToClient = {"hmac-sha2-256"};
    offer.compressionClientToServer = offer.compressionServerToClient = {"none"};
    return offer;
}

common::Result<ExchangeOutcome> answerKeyExchange(const ExchangeInputs& inputs, const ssh::keys::Signer& hostKey,
                                                  ssh::wire::ByteView clientEcdhInit) {
    auto client = ssh::transport::KexInit::parse(inputs.clientKexInit);
    if (!client) return std::unexpected(client.error());
    auto server = ssh::transport::KexInit::parse(inputs.serverKexInit);
    if (!server) return std::unexpected(server.error());
    // The client's offer goes first, and the result is named from the client's point of view,
    // which is why in and out are swapped further down.
    auto chosen = ssh::transport::negotiate(*client, *server);
    if (!chosen) return std::unexpected(chosen.error());

    // X25519 is symmetric: the client-side method's own public value is our
    // Q_S, and reading the client's Q_C into it computes K.
    auto method = ssh::kex::create(chosen->kex);
    if (!method) return std::unexpected(method.error());
    ssh::wire::Reader init(clientEcdhInit);
    // Reading the type also moves the reader to Q_C, where both the copy below and the key
    // exchange method start.
    if (auto type = init.byte(); !type || *type != ssh::msg::kexDhInit) {
        return common::fail("scripted server: expected KEX_ECDH_INIT");
    }
    ssh::wire::Reader forHash = init;  // Q_C again, for the exchange hash
    auto clientPublic = forHash.string();
    if (!clientPublic) return common::failWith("scripted server: bad KEX_ECDH_INIT: ", clientPublic);
    if (auto computed = (*method)->readServerPublic(init); !computed) return std::unexpected(computed.error());
    if (auto end = init.expectEnd(); !end) return common::failWith("scripted server: bad KEX_ECDH_INIT: ", end);

    const ssh::keys::SecretBytes secret((*method)->sharedSecret());
    const ssh::wire::Bytes& hostKeyBlob = hostKey.publicKey().wire();
    ssh::wire::Writer hashInput;
    // The order and encoding of these fields are fixed by the protocol. The client builds the same
    // hash from its own copies, so any difference makes its signature check fail.
    hashInput.string(inputs.clientVersion)
        .string(inputs.serverVersion)
        .string(inputs.clientKexInit)
        .string(inputs.serverKexInit)
        .string(hostKeyBlob)
        .string(*clientPublic);
    (*method)->writeClientPublic(hashInput);  // Q_S
    hashInput.mpint(secret.view());
    const int algorithm = (*method)->hashAlgorithm();
    ExchangeOutcome outcome;
    outcome.exchangeHash = ssh::crypto::hash(algorithm, hashInput.bytes());

    // Only the signature is affected by the two forging inputs. The reply still presents the real
    // host key, and the hash and session keys stay the ones an honest exchange would give.
    const ssh::keys::Signer& signer = inputs.forgingSigner != nullptr ? *inputs.forgingSigner : hostKey;
    const std::string& signatureAlgorithm =
        inputs.forgedSignatureAlgorithm.empty() ? chosen->hostKey : inputs.forgedSignatureAlgorithm;
    auto signature = signer.sign(signatureAlgorithm, outcome.exchangeHash);
    if (!signature) return std::unexpected(signature.error());
    ssh::wire::Writer reply(ssh::msg::kexDhReply);
    reply.string(hostKeyBlob);
    (*method)->writeClientPublic(reply);
    reply.string(*signature);
    outcome.reply = std::move(reply).take();

    // In the first exchange the session has no identifier yet, so this exchange's hash becomes it;
    // a re-key must pass in the first one. The view may point into outcome, so exchangeHash must
    // not be moved or changed before the keys are derived.
    const ssh::wire::ByteView sessionId =
        inputs.sessionId.empty() ? ssh::wire::ByteView(outcome.exchangeHash) : inputs.sessionId;
    auto inSizes = ssh::packet::sizesFor(chosen->cipherOut, chosen->macOut);
    auto outSizes = ssh::packet::sizesFor(chosen->cipherIn, chosen->macIn);
    if (!inSizes || !outSizes) return common::fail("scripted server: negotiated an unknown cipher");
    // The client's "out" is our "in".
    auto inKeys = directionKeys(algorithm, secret.view(), outcome.exchangeHash, sessionId, *inSizes, "ACE");
    // Both directions use the same secret, hash and session identifier, so the letters alone keep
    // their keys apart.
    auto outKeys = directionKeys(algorithm, secret.view(), outcome.exchangeHash, sessionId, *outSizes, "BDF");
    auto opener = ssh::packet::Opener::create(chosen->cipherOut, chosen->macOut, inKeys);
    auto sealer = ssh::packet::Sealer::create(chosen->cipherIn, chosen->macIn, outKeys);
    // The raw keys are wiped before either result is checked, so the failure paths clear them too.
    wipe(inKeys);
    wipe(outKeys);
    if (!opener) return std::unexpected(opener.error());
    if (!sealer) return std::unexpected(sealer.error());
    outcome.clientToServer = std::move(*opener);
    outcome.serverToClient = std::move(*sealer);
    return outcome;
}

}  // namespace testsupport
