/*
 * Turns the DER body of a private-key file into a Signer. The parsers open the outer SEQUENCE,
 * check the version, read the fields in their fixed order and require the end of the sequence
 * before they hand the raw values to an algorithm's makeSigner. PKCS #8 adds a layer: its parser
 * picks the algorithm by OID, then passes the inner bytes to the PKCS #1 or EC code, or unwraps an
 * Ed25519 seed itself. The first error ends the parse and goes back to the caller.
 */
#include "ssh/keys/der_keys.h"

#include <algorithm>
#include <array>

#include "ssh/keys/der_reader.h"
#include "ssh/keys/dsa.h"
#include "ssh/keys/ecdsa.h"
#include "ssh/keys/ed25519.h"
#include "ssh/keys/rsa.h"

namespace ssh::keys {

namespace {

constexpr std::uint8_t oidRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                             0x0D, 0x01, 0x01, 0x01};                  // 1.2.840.113549.1.1.1
constexpr std::uint8_t oidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};  // 1.2.840.10045.2.1
constexpr std::uint8_t oidEd25519[] = {0x2B, 0x65, 0x70};                              // 1.3.101.112

// Compares length as well as bytes, so an OID that merely begins with the expected one does not
// match.
bool isOid(wire::ByteView oid, std::span<const std::uint8_t> expected) { return std::ranges::equal(oid, expected); }

// The one SEQUENCE that makes up the whole body.
common::Result<DerReader> outerSequence(wire::ByteView der) {
    DerReader body(der);
    auto fields = body.sequence();
    if (!fields) return fields;
    if (auto end = body.expectEnd(); !end) return std::unexpected(end.error());
    return fields;
}

// Consumes the version field, so it must be the first read on `fields`.
common::Result<void> expectVersion(DerReader& fields, int expected, const char* structure) {
    auto version = fields.smallInteger();
    if (!version) return std::unexpected(version.error());
    if (*version != expected) return common::fail(std::string("ssh: unsupported ") + structure + " version");
    return {};
}

// Reads Count INTEGERs in a row and stops at the first bad one. Count must equal the number of
// integers left in the structure: one too few and the caller's expectEnd fails on the remainder.
// The number zero comes back as an empty view.
template <std::size_t Count>
common::Result<std::array<wire::ByteView, Count>> integers(DerReader& fields) {
    std::array<wire::ByteView, Count> values;
    for (auto& value : values) {
        auto next = fields.integer();
        if (!next) return std::unexpected(next.error());
        value = *next;
    }
    return values;
}

// ECPrivateKey; `outerCurve` and `outerPoint` are what a PKCS #8 wrapper
// says about the same key, if anything.
SignerResult parseEcPrivateKey(wire::ByteView der, const ecdsa::Curve* outerCurve,
                               std::optional<wire::ByteView> outerPoint) {
    auto fields = outerSequence(der);
    if (!fields) return std::unexpected(fields.error());
    // SEC 1 sets this version to 1, unlike the 0 expected in the RSA and DSA structures.
    if (auto version = expectVersion(*fields, 1, "ec private key"); !version) return std::unexpected(version.error());
    auto scalar = fields->octetString();
    if (!scalar) return std::unexpected(scalar.error());
    // Both trailing fields are optional but ordered. If [1] came before [0], this read would
    // report [0] as absent, the next would take [1], and the leftover [0] would fail expectEnd.
    auto parameters = fields->optionalContext(0, true);
    if (!parameters) return std::unexpected(parameters.error());
    auto publicKey = fields->optionalContext(1, true);
    if (!publicKey) return std::unexpected(publicKey.error());
    if (auto end = fields->expectEnd(); !end) return std::unexpected(end.error());

    const ecdsa::Curve* curve = outerCurve;
    if (*parameters) {
        DerReader named(**parameters);
        auto oid = named.objectIdentifier();
        if (!oid) return std::unexpected(oid.error());
        if (auto end = named.expectEnd(); !end) return std::unexpected(end.error());
        curve = ecdsa::curveByOid(*oid);
        if (curve == nullptr) return common::fail("ssh: unsupported ecdsa curve");
        // Comparing addresses is enough to compare curves, because curveByOid returns pointers
        // into a single static table.
        if (outerCurve != nullptr && outerCurve != curve) return common::fail("ssh: ec private key names two curves");
    }
    if (curve == nullptr) return common::fail("ssh: ec private key without a curve");
    // The limit depends on the curve, so this waits until one is chosen: 32 bytes for P-256, 66
    // for P-521. A shorter scalar passes; ecdsa::makeSigner checks its numeric range.
    if (scalar->size() > curve->fieldBytes) return common::fail("ssh: ecdsa private value out of range");

    // Either source may supply the point, and if both do, their bytes must agree. With neither, it
    // stays nullopt and makeSigner relies on the point it computes from the scalar.
    std::optional<wire::ByteView> point = outerPoint;
    if (*publicKey) {
        DerReader bits(**publicKey);
        auto value = bits.bitString();
        if (!value) return std::unexpected(value.error());
        if (auto end = bits.expectEnd(); !end) return std::unexpected(end.error());
        if (point && !std::ranges::equal(*point, *value)) {
            return common::fail("ssh: ecdsa public key does not match the private key");
        }
        point = *value;
    }
    return ecdsa::makeSigner(*curve, *scalar, point);
}

}  // namespace

SignerResult parsePkcs1(wire::ByteView der) {
    auto fields = outerSequence(der);
    if (!fields) return std::unexpected(fields.error());
    // Version 0 means two primes, hence exactly eight integers after it. Multi-prime keys carry
    // version 1 and are refused here.
    if (auto version = expectVersion(*fields, 0, "rsa private key"); !version) return std::unexpected(version.error());
    auto values = integers<8>(*fields);
    if (!values) return std::unexpected(values.error());
    if (auto end = fields->expectEnd(); !end) return std::unexpected(end.error());
    // The names bind by position, so they must keep the order of the fields in the file.
    const auto& [n, e, d, p, q, dp, dq, qinv] = *values;
    return rsa::makeSigner({n, e, d, p, q, dp, dq, qinv});
}

// With no wrapper to name a curve, a key that lacks its [0] parameters is refused.
SignerResult parseSec1(wire::ByteView der) { return parseEcPrivateKey(der, nullptr, std::nullopt); }

SignerResult parseDsa(wire::ByteView der) {
    auto fields = outerSequence(der);
    if (!fields) return std::unexpected(fields.error());
    if (auto version = expectVersion(*fields, 0, "dsa private key"); !version) return std::unexpected(version.error());
    auto values = integers<5>(*fields);
    if (!values) return std::unexpected(values.error());
    if (auto end = fields->expectEnd(); !end) return std::unexpected(end.error());
    const auto& [p, q, g, y, x] = *values;
    return dsa::makeSigner({p, q, g, y, x});
}

SignerResult parsePkcs8(wire::ByteView der) {
    auto fields = outerSequence(der);
    if (!fields) return std::unexpected(fields.error());
    auto version = fields->smallInteger();
    if (!version) return std::unexpected(version.error());
    // Version 0 is PrivateKeyInfo and 1 is OneAsymmetricKey; both are read alike from here on.
    // Negative values have already failed in smallInteger.
    if (*version > 1) return common::fail("ssh: unsupported pkcs8 version");
    auto algorithm = fields->sequence();
    if (!algorithm) return std::unexpected(algorithm.error());
    auto oid = algorithm->objectIdentifier();
    if (!oid) return std::unexpected(oid.error());
    auto privateKey = fields->octetString();
    if (!privateKey) return std::unexpected(privateKey.error());
    // Attributes say nothing about the key itself.
    if (auto attributes = fields->optionalContext(0, true); !attributes) return std::unexpected(attributes.error());
    // The tag is implicit here: 0x81 replaces the BIT STRING tag, so the contents still start with
    // the unused-bits byte that wholeBytes checks and drops. The [1] field in ECPrivateKey is
    // explicit instead and wraps a complete BIT STRING.
    auto publicKeyBits = fields->optionalContext(1, false);
    if (!publicKeyBits) return std::unexpected(publicKeyBits.error());
    if (auto end = fields->expectEnd(); !end) return std::unexpected(end.error());
    std::optional<wire::ByteView> publicKey;
    if (*publicKeyBits) {
        auto bytes = DerReader::wholeBytes(**publicKeyBits);
        if (!bytes) return std::unexpected(bytes.error());
        publicKey = *bytes;
    }

    // `algorithm` now stands just past the OID. Each branch reads the parameters its key type
    // allows and then requires the end.
    if (isOid(*oid, oidRsaEncryption)) {
        // The RSA parameters may be an explicit NULL or be left out.
        if (!algorithm->atEnd()) {
            if (auto null = algorithm->null(); !null) return std::unexpected(null.error());
        }
        if (auto end = algorithm->expectEnd(); !end) return std::unexpected(end.error());
        if (publicKey) return common::fail("ssh: unexpected public key beside an rsa private key");
        return parsePkcs1(*privateKey);
    }
    if (isOid(*oid, oidEcPublicKey)) {
        auto curveOid = algorithm->objectIdentifier();
        if (!curveOid) return std::unexpected(curveOid.error());
        if (auto end = algorithm->expectEnd(); !end) return std::unexpected(end.error());
        const ecdsa::Curve* curve = ecdsa::curveByOid(*curveOid);
        if (curve == nullptr) return common::fail("ssh: unsupported ecdsa curve");
        // The wrapper has already named the curve, so the inner structure may omit it, but may not
        // name a different one.
        return parseEcPrivateKey(*privateKey, curve, publicKey);
    }
    if (isOid(*oid, oidEd25519)) {
        if (auto end = algorithm->expectEnd(); !end) return std::unexpected(end.error());
        // The seed is wrapped twice, as the outer OCTET STRING holds another one. A 32-byte seed
        // therefore gives 34 bytes here: 04 20, then the seed.
        DerReader inner(*privateKey);
        auto seed = inner.octetString();
        if (!seed) return std::unexpected(seed.error());
        if (auto end = inner.expectEnd(); !end) return std::unexpected(end.error());
        return ed25519::makeSigner(*seed, publicKey);
    }
    return common::fail("ssh: unsupported pkcs8 key algorithm");
}

}  // namespace ssh::keys
