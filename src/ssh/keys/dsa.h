#pragma once

#include <memory>

#include "common/error.h"
#include "ssh/crypto/gcrypt.h"
#include "ssh/keys/signer.h"
#include "ssh/wire/reader.h"

// DSA keys, "ssh-dss" (RFC 4253 6.6): SHA-1 and a 160-bit q, so that r and s
// fit the fixed 40-byte signature.
namespace ssh::keys::dsa {

inline constexpr const char* keyName = "ssh-dss";

// Reads mpint p, q, g and y, the fields after the name.
common::Result<crypto::Sexp> readPublic(wire::Reader& in);

common::Result<void> verify(gcry_sexp_t key, wire::ByteView data, wire::ByteView signature);

struct PrivateNumbers {
    wire::ByteView p, q, g, y, x;
};

// y must be g^x mod p.
common::Result<std::shared_ptr<const Signer>> makeSigner(const PrivateNumbers& numbers);

}  // namespace ssh::keys::dsa
