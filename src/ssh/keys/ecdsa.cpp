/*
 * Handles ECDSA keys on the three NIST curves through libgcrypt, with a static table that supplies
 * the names, OID, hash and field size of each curve. readPublic accepts a point after checking
 * that it lies on the curve, and verify checks signatures made of two mpints. makeSigner goes the
 * other way: it computes the public point from the private scalar, compares it with the stored one
 * if there is one, and builds an EcdsaSigner. Curve pointers and references handed around refer to
 * entries of that table.
 */
#include "ssh/keys/ecdsa.h"

#include <algorithm>

#include "ssh/keys/gcrypt_pk.h"
#include "ssh/wire/writer.h"

namespace ssh::keys::ecdsa {

namespace {

constexpr std::uint8_t oidP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};  // 1.2.840.10045.3.1.7
constexpr std::uint8_t oidP384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};                    // 1.3.132.0.34
constexpr std::uint8_t oidP521[] = {0x2B, 0x81, 0x04, 0x00, 0x23};                    // 1.3.132.0.35

// Entries have static storage, so signers may keep references to them and callers may compare them
// by address. The last column is the coordinate size in bytes, rounded up: 521 bits need 66.
const Curve curves[] = {
    {"ecdsa-sha2-nistp256", "nistp256", "NIST P-256", oidP256, GCRY_MD_SHA256, "sha256", 32},
    {"ecdsa-sha2-nistp384", "nistp384", "NIST P-384", oidP384, GCRY_MD_SHA384, "sha384", 48},
    {"ecdsa-sha2-nistp521", "nistp521", "NIST P-521", oidP521, GCRY_MD_SHA512, "sha512", 66},
};

// Returns a pointer to the table entry itself, or nullptr if none matches, which callers must
// check.
template <typename Matches>
const Curve* findCurve(Matches matches) {
    const auto found = std::find_if(std::begin(curves), std::end(curves), matches);
    return found == std::end(curves) ? nullptr : found;
}

common::Result<crypto::Ctx> curveContext(const Curve& curve) {
    gcry_ctx_t context = nullptr;
    // The null argument means that no key parameters are given; the curve is selected by its
    // libgcrypt name.
    if (const gcry_error_t err = gcry_mpi_ec_new(&context, nullptr, curve.gcryName); err != 0) {
        return common::fail(crypto::gcryptError("ssh: curve " + std::string(curve.identifier), err));
    }
    return crypto::Ctx(context);
}

// An uncompressed point (0x04 || X || Y) with both coordinates below the
// field prime, satisfying the curve equation.
common::Result<void> checkPoint(const Curve& curve, wire::ByteView point) {
    // The size is tested first, so point[0] is not read from an empty view and the slices below
    // stay in bounds. A P-256 point has 1 + 2 * 32 = 65 bytes, a P-521 point 133.
    if (point.size() != 1 + 2 * curve.fieldBytes || point[0] != 0x04) {
        return common::fail("ssh: ecdsa public key is not an uncompressed point of its curve");
    }
    auto context = curveContext(curve);
    if (!context) return std::unexpected(context.error());
    // The final 1 asks for a copy, which the Mpi can own independently of the context.
    const crypto::Mpi prime(gcry_mpi_ec_get_mpi("p", context->get(), 1));
    const crypto::Mpi x = crypto::mpiFromBytes(point.subspan(1, curve.fieldBytes));
    const crypto::Mpi y = crypto::mpiFromBytes(point.subspan(1 + curve.fieldBytes));
    const crypto::Mpi one(gcry_mpi_set_ui(nullptr, 1));
    // Coordinates at or above the prime would be reduced modulo it, giving one point several
    // encodings.
    if (!prime || gcry_mpi_cmp(x.get(), prime.get()) >= 0 || gcry_mpi_cmp(y.get(), prime.get()) >= 0) {
        return common::fail("ssh: ecdsa public key is not on the curve");
    }
    // libgcrypt points are projective; with z = 1, x and y are the affine coordinates as they
    // stand.
    const crypto::Point candidate(gcry_mpi_point_set(nullptr, x.get(), y.get(), one.get()));
    if (!gcry_mpi_ec_curve_point(candidate.get(), context->get())) {
        return common::fail("ssh: ecdsa public key is not on the curve");
    }
    return {};
}

// d times the base point, uncompressed; an error for d outside 1..n-1.
common::Result<wire::Bytes> publicPointOf(const Curve& curve, gcry_mpi_t scalar) {
    auto context = curveContext(curve);
    if (!context) return std::unexpected(context.error());
    const crypto::Mpi order(gcry_mpi_ec_get_mpi("n", context->get(), 1));
    // Zero would give the point at infinity, and a scalar of n or more would repeat the result of
    // a smaller one.
    if (!order || gcry_mpi_cmp_ui(scalar, 0) == 0 || gcry_mpi_cmp(scalar, order.get()) >= 0) {
        return common::fail("ssh: ecdsa private value out of range");
    }
    const crypto::Point base(gcry_mpi_ec_get_point("g", context->get(), 1));
    const crypto::Point product(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(product.get(), scalar, base.get(), context->get());
    const crypto::Mpi x(gcry_mpi_new(0));
    const crypto::Mpi y(gcry_mpi_new(0));
    // A nonzero result means that the product is the point at infinity, which has no affine
    // coordinates to encode.
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), product.get(), context->get()) != 0) {
        return common::fail("ssh: ecdsa private value out of range");
    }
    wire::Bytes point{0x04};
    for (const auto& coordinate : {crypto::mpiToBytes(x.get()), crypto::mpiToBytes(y.get())}) {
        // Coordinates need their full width: a 31-byte x on P-256 gets a leading zero to keep the
        // point at 65 bytes. Otherwise y would shift, and the comparison in makeSigner would fail
        // for a correct key.
        const wire::Bytes padded = leftPadded(coordinate, curve.fieldBytes);
        point.insert(point.end(), padded.begin(), padded.end());
    }
    return point;
}

class EcdsaSigner final : public Signer {
public:
    EcdsaSigner(const Curve& curve, PublicKey publicKey, crypto::Sexp key)
        : curve_(curve), public_(std::move(publicKey)), key_(std::move(key)) {}

    const PublicKey& publicKey() const override { return public_; }

    std::vector<std::string> signatureAlgorithms() const override { return {std::string(curve_.keyName)}; }

    common::Result<wire::Bytes> sign(const std::string& algorithm, wire::ByteView data) const override {
        // The curve fixes the hash, so a key signs under its own algorithm name and no other.
        if (algorithm != curve_.keyName) {
            return common::fail("ssh: an " + std::string(curve_.keyName) + " key cannot sign with " +
                                common::quoted(algorithm));
        }
        const wire::Bytes digest = crypto::hash(curve_.md, data);
        // Deterministic nonces (RFC 6979): no signature depends on the RNG's health.
        auto request =
            buildSexp("(data (flags rfc6979) (hash %s %b))", curve_.hashName, int(digest.size()), digest.data());
        if (!request) return std::unexpected(request.error());
        auto signature = makeSignature(request->get(), key_.get());
        if (!signature) return std::unexpected(signature.error());
        const crypto::Mpi r = crypto::sexpMpi(signature->get(), "r");
        const crypto::Mpi s = crypto::sexpMpi(signature->get(), "s");
        if (!r || !s) return common::fail("ssh: sign: no ecdsa signature values");
        wire::Writer inner;
        // Unlike DSA, r and s are written as mpints of variable length, so they need no padding;
        // verify reads them back in the same order.
        inner.mpint(crypto::mpiToBytes(r.get())).mpint(crypto::mpiToBytes(s.get()));
        return signatureBlob(algorithm, inner.bytes());
    }

private:
    // A reference, not a copy: the curve must outlive the signer, as the table entries do.
    const Curve& curve_;
    PublicKey public_;
    crypto::Sexp key_;
};

}  // namespace

const Curve* curveByKeyName(std::string_view keyName) {
    return findCurve([&](const Curve& c) { return c.keyName == keyName; });
}

const Curve* curveByIdentifier(std::string_view identifier) {
    return findCurve([&](const Curve& c) { return c.identifier == identifier; });
}

// Takes the encoded contents of the OID, without tag and length, as DerReader::objectIdentifier
// returns them.
const Curve* curveByOid(wire::ByteView oid) {
    return findCurve([&](const Curve& c) { return std::ranges::equal(c.oid, oid); });
}

common::Result<crypto::Sexp> readPublic(const Curve& curve, wire::Reader& in) {
    auto identifier = in.text();
    auto point = in.string();
    // Covers both reads, on the condition that the reader stays failed after a bad identifier;
    // `identifier` is dereferenced only afterwards.
    if (!point) return std::unexpected(point.error());
    // The curve is named twice, by the key type and inside the blob, and the two must agree.
    if (*identifier != curve.identifier) return common::fail("ssh: ecdsa curve name does not match the key type");
    if (auto valid = checkPoint(curve, *point); !valid) return std::unexpected(valid.error());
    return buildSexp("(public-key (ecc (curve %s) (q %b)))", curve.gcryName, int(point->size()), point->data());
}

common::Result<void> verify(const Curve& curve, gcry_sexp_t key, wire::ByteView data, wire::ByteView signature) {
    wire::Reader in(signature);
    auto r = in.mpint();
    auto s = in.mpint();
    // Rejects trailing bytes and, as long as the reader remembers a failure, also stands in for
    // checks on r and s. It must come before they are dereferenced.
    if (auto end = in.expectEnd(); !end) return common::failWith("ssh: malformed ecdsa signature: ", end);
    const crypto::Mpi rValue = crypto::mpiFromBytes(*r);
    const crypto::Mpi sValue = crypto::mpiFromBytes(*s);
    auto signatureValue = buildSexp("(sig-val (ecdsa (r %m) (s %m)))", rValue.get(), sValue.get());
    if (!signatureValue) return std::unexpected(signatureValue.error());
    const crypto::Mpi digest = crypto::mpiFromBytes(crypto::hash(curve.md, data));
    // No digest here is longer than its curve's order (256, 384, and 512 against 521 bits), so it
    // is passed whole as a number.
    auto request = buildSexp("(data (flags raw) (value %m))", digest.get());
    if (!request) return std::unexpected(request.error());
    return verifySignature(signatureValue->get(), request->get(), key);
}

// The scalar is a big-endian number and may be shorter than the field. The signer uses the
// computed point, and the optional one serves purely as a cross-check.
common::Result<std::shared_ptr<const Signer>> makeSigner(const Curve& curve, wire::ByteView scalar,
                                                         std::optional<wire::ByteView> publicPoint) {
    const crypto::Mpi d = crypto::secretMpiFromBytes(scalar);
    auto point = publicPointOf(curve, d.get());
    if (!point) return std::unexpected(point.error());
    // Compares encoded bytes with an uncompressed point, so a stored point in compressed form
    // counts as a mismatch.
    if (publicPoint && !std::ranges::equal(*publicPoint, *point)) {
        return common::fail("ssh: ecdsa public key does not match the private key");
    }
    auto publicKey = PublicKey::fromWire(
        wire::Writer().string(curve.keyName).string(curve.identifier).string(wire::ByteView(*point)).bytes());
    if (!publicKey) return std::unexpected(publicKey.error());
    // The S-expression holds q along with d, and q is the point just computed, so the two halves
    // belong together.
    auto key = buildSexp("(private-key (ecc (curve %s) (q %b) (d %m)))", curve.gcryName, int(point->size()),
                         point->data(), d.get());
    if (!key) return std::unexpected(key.error());
    return std::make_shared<const EcdsaSigner>(curve, std::move(*publicKey), std::move(*key));
}

}  // namespace ssh::keys::ecdsa
