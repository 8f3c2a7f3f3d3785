#include "ssh/keys/ed25519.h"

#include <algorithm>

#include "ssh/keys/gcrypt_pk.h"
#include "ssh/wire/writer.h"

namespace ssh::keys::ed25519 {

namespace {

constexpr std::size_t signatureBytes = 64;

// libgcrypt takes the point as 0x40 followed by the RFC 8032 encoding.
wire::Bytes prefixed(wire::ByteView encoded) {
    wire::Bytes q(1 + encoded.size());
    q[0] = 0x40;
    std::ranges::copy(encoded, q.begin() + 1);
    return q;
}

common::Result<crypto::Ctx> keyContext(gcry_sexp_t key) {
    gcry_ctx_t context = nullptr;
    if (const gcry_error_t err = gcry_mpi_ec_new(&context, key, nullptr); err != 0) {
        return common::fail(crypto::gcryptError("ssh: ed25519 key", err));
    }
    return crypto::Ctx(context);
}

// The public key of a seed, as libgcrypt derives it (SHA-512, clamp, times B).
common::Result<wire::Bytes> publicKeyOf(wire::ByteView seed) {
    auto key = buildSexp("(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", int(seed.size()), seed.data());
    if (!key) return std::unexpected(key.error());
    auto context = keyContext(key->get());
    if (!context) return std::unexpected(context.error());
    const crypto::Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", context->get(), 0));
    unsigned int bits = 0;
    const void* encoded = q ? gcry_mpi_get_opaque(q.get(), &bits) : nullptr;
    if (encoded == nullptr || bits != 8 * keyBytes) return common::fail("ssh: ed25519 public key not derivable");
    const auto* bytes = static_cast<const std::uint8_t*>(encoded);
    return wire::Bytes(bytes, bytes + keyBytes);
}

class Ed25519Signer final : public Signer {
public:
    Ed25519Signer(PublicKey publicKey, crypto::Sexp key) : public_(std::move(publicKey)), key_(std::move(key)) {}

    const PublicKey& publicKey() const override { return public_; }

    std::vector<std::string> signatureAlgorithms() const override { return {keyName}; }

    common::Result<wire::Bytes> sign(const std::string& algorithm, wire::ByteView data) const override {
        if (algorithm != keyName)
            return common::fail("ssh: an ed25519 key cannot sign with " + common::quoted(algorithm));
        auto request = buildSexp("(data (flags eddsa) (hash-algo sha512) (value %b))", int(data.size()), data.data());
        if (!request) return std::unexpected(request.error());
        auto signature = makeSignature(request->get(), key_.get());
        if (!signature) return std::unexpected(signature.error());
        const wire::Bytes r = crypto::sexpBytes(signature->get(), "r");
        const wire::Bytes s = crypto::sexpBytes(signature->get(), "s");
        if (r.size() != keyBytes || s.size() != keyBytes) return common::fail("ssh: sign: malformed ed25519 signature");
        wire::Bytes raw = r;
        raw.insert(raw.end(), s.begin(), s.end());
        return signatureBlob(algorithm, raw);
    }

private:
    PublicKey public_;
    crypto::Sexp key_;
};

}  // namespace

common::Result<crypto::Sexp> readPublic(wire::Reader& in) {
    auto encoded = in.string();
    if (!encoded) return std::unexpected(encoded.error());
    if (encoded->size() != keyBytes) return common::fail("ssh: ed25519 public key of the wrong length");
    // An encoding that names no point is refused when a signature is checked:
    // libgcrypt decodes the point there. Its curve-point test is no help
    // before that, as it aborts on what such an encoding decodes to.
    const wire::Bytes q = prefixed(*encoded);
    return buildSexp("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", int(q.size()), q.data());
}

common::Result<void> verify(gcry_sexp_t key, wire::ByteView data, wire::ByteView signature) {
    if (signature.size() != signatureBytes) return common::fail("ssh: ed25519 signature of the wrong length");
    auto signatureValue = buildSexp("(sig-val (eddsa (r %b) (s %b)))", int(keyBytes), signature.data(), int(keyBytes),
                                    signature.data() + keyBytes);
    if (!signatureValue) return std::unexpected(signatureValue.error());
    auto request = buildSexp("(data (flags eddsa) (hash-algo sha512) (value %b))", int(data.size()), data.data());
    if (!request) return std::unexpected(request.error());
    return verifySignature(signatureValue->get(), request->get(), key);
}

common::Result<std::shared_ptr<const Signer>> makeSigner(wire::ByteView seed, std::optional<wire::ByteView> publicKey) {
    if (seed.size() != keyBytes) return common::fail("ssh: ed25519 private key of the wrong length");
    auto derived = publicKeyOf(seed);
    if (!derived) return std::unexpected(derived.error());
    if (publicKey && !std::ranges::equal(*publicKey, *derived)) {
        return common::fail("ssh: ed25519 public key does not match the private key");
    }
    auto sshKey = PublicKey::fromWire(wire::Writer().string(keyName).string(wire::ByteView(*derived)).bytes());
    if (!sshKey) return std::unexpected(sshKey.error());
    const wire::Bytes q = prefixed(*derived);
    const crypto::SecureBytes secureSeed = crypto::secureCopy(seed);
    if (!secureSeed) return common::fail("ssh: no secure memory for an ed25519 key");
    auto key = buildSexp("(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", int(q.size()), q.data(),
                         int(seed.size()), secureSeed.get());
    if (!key) return std::unexpected(key.error());
    return std::make_shared<const Ed25519Signer>(std::move(*sshKey), std::move(*key));
}

}  // namespace ssh::keys::ed25519
