/*
 * Reads, checks and uses DSA keys through libgcrypt. Public keys arrive as wire fields and leave
 * readPublic as an S-expression, the form in which verify takes them. makeSigner builds the public
 * blob from the raw numbers, proves that the private value belongs to it and wraps both in a
 * DsaSigner. Signing and verifying share one layout: r and s, 20 bytes each, over a SHA-1 digest.
 */
#include "ssh/keys/dsa.h"

#include "ssh/keys/gcrypt_pk.h"
#include "ssh/wire/writer.h"

namespace ssh::keys::dsa {

namespace {

constexpr unsigned subgroupBits = 160;
constexpr std::size_t valueBytes = subgroupBits / 8;
constexpr unsigned minPrimeBits = 1024;
constexpr unsigned maxPrimeBits = 10000;

// 1 < value < p
bool isGroupElement(gcry_mpi_t value, gcry_mpi_t p) {
    // Leaving out 1 matters for g: 1 to any power is 1, so it would pass the subgroup test in
    // readPublic without generating anything.
    return gcry_mpi_cmp_ui(value, 1) > 0 && gcry_mpi_cmp(value, p) < 0;
}

class DsaSigner final : public Signer {
public:
    DsaSigner(PublicKey publicKey, crypto::Sexp key) : public_(std::move(publicKey)), key_(std::move(key)) {}

    const PublicKey& publicKey() const override { return public_; }

    std::vector<std::string> signatureAlgorithms() const override { return {keyName}; }

    common::Result<wire::Bytes> sign(const std::string& algorithm, wire::ByteView data) const override {
        // The key has one signature algorithm, so a request for any other is refused before
        // anything is hashed.
        if (algorithm != keyName) return common::fail("ssh: a dsa key cannot sign with " + common::quoted(algorithm));
        const wire::Bytes digest = crypto::hash(GCRY_MD_SHA1, data);
        // The rfc6979 flag derives the nonce from the key and the digest, which is why the hash is
        // named here. %b takes an int length followed by a pointer, hence the cast.
        auto request = buildSexp("(data (flags rfc6979) (hash sha1 %b))", int(digest.size()), digest.data());
        if (!request) return std::unexpected(request.error());
        auto signature = makeSignature(request->get(), key_.get());
        if (!signature) return std::unexpected(signature.error());
        const crypto::Mpi r = crypto::sexpMpi(signature->get(), "r");
        const crypto::Mpi s = crypto::sexpMpi(signature->get(), "s");
        if (!r || !s) return common::fail("ssh: sign: no dsa signature values");
        // Integers lose their leading zeros when turned into bytes, so each half is padded back. A
        // 19-byte r gains one zero byte; without it s would start at the wrong offset and verify
        // would split the signature wrongly.
        wire::Bytes raw = leftPadded(crypto::mpiToBytes(r.get()), valueBytes);
        const wire::Bytes sPadded = leftPadded(crypto::mpiToBytes(s.get()), valueBytes);
        raw.insert(raw.end(), sPadded.begin(), sPadded.end());
        return signatureBlob(algorithm, raw);
    }

private:
    PublicKey public_;
    crypto::Sexp key_;
};

}  // namespace

common::Result<crypto::Sexp> readPublic(wire::Reader& in) {
    auto pBytes = in.mpint();
    auto qBytes = in.mpint();
    auto gBytes = in.mpint();
    auto yBytes = in.mpint();
    // Checking the last read alone relies on the reader to keep failing once a read has failed.
    // The earlier results are dereferenced only after this check.
    if (!yBytes) return std::unexpected(yBytes.error());
    const crypto::Mpi p = crypto::mpiFromBytes(*pBytes);
    const crypto::Mpi q = crypto::mpiFromBytes(*qBytes);
    const crypto::Mpi g = crypto::mpiFromBytes(*gBytes);
    const crypto::Mpi y = crypto::mpiFromBytes(*yBytes);
    const unsigned primeBits = gcry_mpi_get_nbits(p.get());
    // Comes before the arithmetic below: it keeps the modulus nonzero and bounds the cost of the
    // exponentiation.
    if (primeBits < minPrimeBits || primeBits > maxPrimeBits || gcry_mpi_get_nbits(q.get()) != subgroupBits) {
        return common::fail("ssh: dsa key of unusable size");
    }
    if (!isGroupElement(g.get(), p.get()) || !isGroupElement(y.get(), p.get())) {
        return common::fail("ssh: malformed dsa key");
    }
    // g must generate the subgroup of prime order q, or signatures made
    // modulo q do not verify.
    crypto::Mpi gToTheQ(gcry_mpi_new(0));
    gcry_mpi_powm(gToTheQ.get(), g.get(), q.get(), p.get());
    // With g above 1, g^q = 1 means that the order of g divides q, and as q is prime the order is
    // q itself. gcry_prime_check returns 0 for a prime.
    if (gcry_mpi_cmp_ui(gToTheQ.get(), 1) != 0 || gcry_prime_check(q.get(), 0) != 0) {
        return common::fail("ssh: malformed dsa key");
    }
    return buildSexp("(public-key (dsa (p %m) (q %m) (g %m) (y %m)))", p.get(), q.get(), g.get(), y.get());
}

common::Result<void> verify(gcry_sexp_t key, wire::ByteView data, wire::ByteView signature) {
    // The exact length, 40 bytes, makes the split into two halves below valid.
    if (signature.size() != 2 * valueBytes) return common::fail("ssh: dsa signature of the wrong length");
    const crypto::Mpi r = crypto::mpiFromBytes(signature.first(valueBytes));
    const crypto::Mpi s = crypto::mpiFromBytes(signature.subspan(valueBytes));
    auto signatureValue = buildSexp("(sig-val (dsa (r %m) (s %m)))", r.get(), s.get());
    if (!signatureValue) return std::unexpected(signatureValue.error());
    const crypto::Mpi digest = crypto::mpiFromBytes(crypto::hash(GCRY_MD_SHA1, data));
    // The digest goes in as a plain number. It is 160 bits long, as is q, so nothing has to be cut
    // off.
    auto request = buildSexp("(data (flags raw) (value %m))", digest.get());
    if (!request) return std::unexpected(request.error());
    return verifySignature(signatureValue->get(), request->get(), key);
}

common::Result<std::shared_ptr<const Signer>> makeSigner(const PrivateNumbers& numbers) {
    // Writes the name and then p, q, g and y, the order in which readPublic takes the fields.
    auto publicKey = PublicKey::fromWire(
        wire::Writer().string(keyName).mpint(numbers.p).mpint(numbers.q).mpint(numbers.g).mpint(numbers.y).bytes());
    if (!publicKey) return std::unexpected(publicKey.error());
    const crypto::Mpi p = crypto::mpiFromBytes(numbers.p);
    const crypto::Mpi q = crypto::mpiFromBytes(numbers.q);
    const crypto::Mpi g = crypto::mpiFromBytes(numbers.g);
    const crypto::Mpi y = crypto::mpiFromBytes(numbers.y);
    const crypto::Mpi x = crypto::secretMpiFromBytes(numbers.x);
    // The private value must lie in 1..q-1.
    if (gcry_mpi_cmp_ui(x.get(), 0) == 0 || gcry_mpi_cmp(x.get(), q.get()) >= 0) {
        return common::fail("ssh: dsa private value out of range");
    }
    // Recomputes y as g^x mod p. A mismatched pair would otherwise yield signatures that fail
    // under the published key.
    crypto::Mpi expected(gcry_mpi_new(0));
    gcry_mpi_powm(expected.get(), g.get(), x.get(), p.get());
    if (gcry_mpi_cmp(expected.get(), y.get()) != 0)
        return common::fail("ssh: dsa public key does not match the private key");
    auto key = buildSexp("(private-key (dsa (p %m) (q %m) (g %m) (y %m) (x %m)))", p.get(), q.get(), g.get(), y.get(),
                         x.get());
    if (!key) return std::unexpected(key.error());
    return std::make_shared<const DsaSigner>(std::move(*publicKey), std::move(*key));
}

}  // namespace ssh::keys::dsa
