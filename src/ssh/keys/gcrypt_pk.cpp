#include "ssh/keys/gcrypt_pk.h"

#include "ssh/wire/writer.h"

namespace ssh::keys {

common::Result<void> verifySignature(gcry_sexp_t signature, gcry_sexp_t data, gcry_sexp_t key) {
    const gcry_error_t err = gcry_pk_verify(signature, data, key);
    if (gcry_err_code(err) == GPG_ERR_BAD_SIGNATURE) return common::fail("ssh: bad signature");
    if (err != 0) return common::fail(crypto::gcryptError("ssh: verify signature", err));
    return {};
}

common::Result<crypto::Sexp> makeSignature(gcry_sexp_t data, gcry_sexp_t key) {
    gcry_sexp_t signature = nullptr;
    if (const gcry_error_t err = gcry_pk_sign(&signature, data, key); err != 0) {
        return common::fail(crypto::gcryptError("ssh: sign", err));
    }
    return crypto::Sexp(signature);
}

wire::Bytes leftPadded(wire::ByteView magnitude, std::size_t width) {
    wire::Bytes out(width - magnitude.size(), 0);
    out.insert(out.end(), magnitude.begin(), magnitude.end());
    return out;
}

wire::Bytes signatureBlob(const std::string& algorithm, wire::ByteView signature) {
    wire::Writer blob;
    blob.string(algorithm).string(signature);
    return std::move(blob).take();
}

}  // namespace ssh::keys
