#include "ssh/keys/public_key.h"

#include "common/base64.h"
#include "ssh/crypto/gcrypt.h"
#include "ssh/keys/dsa.h"
#include "ssh/keys/ecdsa.h"
#include "ssh/keys/ed25519.h"
#include "ssh/keys/rsa.h"

namespace ssh::keys {

namespace {

gcry_sexp_t keyOf(const std::shared_ptr<const void>& material) {
    return static_cast<gcry_sexp_t>(const_cast<void*>(material.get()));
}

common::Result<crypto::Sexp> readPublic(const std::string& name, wire::Reader& in) {
    if (name == rsa::keyName) return rsa::readPublic(in);
    if (name == ed25519::keyName) return ed25519::readPublic(in);
    if (name == dsa::keyName) return dsa::readPublic(in);
    if (const auto* curve = ecdsa::curveByKeyName(name)) return ecdsa::readPublic(*curve, in);
    return common::fail("ssh: unsupported public key type " + common::quoted(name));
}

// An RSA key signs under three names; every other key under its own only.
bool fits(const std::string& keyName, const std::string& signatureAlgorithm) {
    if (keyName == rsa::keyName) return rsa::isSignatureAlgorithm(signatureAlgorithm);
    return keyName == signatureAlgorithm;
}

}  // namespace

PublicKey::PublicKey(std::string algorithm, wire::Bytes wire, std::shared_ptr<const void> material)
    : algorithm_(std::move(algorithm)), wire_(std::move(wire)), material_(std::move(material)) {}

common::Result<PublicKey> PublicKey::fromWire(wire::ByteView blob) {
    crypto::ensureGcrypt();
    wire::Reader in(blob);
    auto name = in.text();
    if (!name) return std::unexpected(name.error());
    auto key = readPublic(*name, in);
    if (!key) return std::unexpected(key.error());
    if (auto end = in.expectEnd(); !end) return std::unexpected(end.error());
    std::shared_ptr<const void> material(key->release(), crypto::SexpRelease());
    return PublicKey(std::move(*name), wire::Bytes(blob.begin(), blob.end()), std::move(material));
}

std::string PublicKey::authorizedKeyLine() const { return algorithm_ + " " + common::encodeBase64(wire_); }

common::Result<void> PublicKey::verify(const std::string& signatureAlgorithm, wire::ByteView data,
                                       wire::ByteView signatureBlob) const {
    if (!fits(algorithm_, signatureAlgorithm)) {
        return common::fail("ssh: " + common::quoted(signatureAlgorithm) + " is no signature of an " + algorithm_ +
                            " key");
    }
    wire::Reader in(signatureBlob);
    auto name = in.text();
    auto signature = in.string();
    if (auto end = in.expectEnd(); !end) return common::failWith("ssh: malformed signature: ", end);
    if (*name != signatureAlgorithm) {
        return common::fail("ssh: signature made with " + common::quoted(*name) + ", expected " +
                            common::quoted(signatureAlgorithm));
    }
    const gcry_sexp_t key = keyOf(material_);
    if (algorithm_ == rsa::keyName) return rsa::verify(key, signatureAlgorithm, data, *signature);
    if (algorithm_ == ed25519::keyName) return ed25519::verify(key, data, *signature);
    if (algorithm_ == dsa::keyName) return dsa::verify(key, data, *signature);
    return ecdsa::verify(*ecdsa::curveByKeyName(algorithm_), key, data, *signature);
}

}  // namespace ssh::keys
