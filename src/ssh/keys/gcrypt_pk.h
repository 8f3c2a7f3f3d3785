#pragma once

#include <string>

#include "common/error.h"
#include "ssh/crypto/gcrypt.h"
#include "ssh/wire/reader.h"

// The libgcrypt public-key calls that every key kind makes, with errors as
// values.
namespace ssh::keys {

template <typename... Args>
common::Result<crypto::Sexp> buildSexp(const char* format, Args... args) {
    gcry_sexp_t sexp = nullptr;
    if (const gcry_error_t err = gcry_sexp_build(&sexp, nullptr, format, args...); err != 0) {
        return common::fail(crypto::gcryptError("ssh: build key expression", err));
    }
    return crypto::Sexp(sexp);
}

// gcry_pk_verify; a signature that does not verify gives "ssh: bad signature".
common::Result<void> verifySignature(gcry_sexp_t signature, gcry_sexp_t data, gcry_sexp_t key);
// gcry_pk_sign: the (sig-val ...) expression.
common::Result<crypto::Sexp> makeSignature(gcry_sexp_t data, gcry_sexp_t key);

// A magnitude with zeros in front up to `width` bytes (it must not be longer).
wire::Bytes leftPadded(wire::ByteView magnitude, std::size_t width);

// The SSH signature blob: string algorithm, string signature.
wire::Bytes signatureBlob(const std::string& algorithm, wire::ByteView signature);

}  // namespace ssh::keys
