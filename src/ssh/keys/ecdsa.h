#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "ssh/crypto/gcrypt.h"
#include "ssh/keys/signer.h"
#include "ssh/wire/reader.h"

// ECDSA keys on the NIST curves (RFC 5656).
namespace ssh::keys::ecdsa {

struct Curve {
    std::string_view keyName;     // "ecdsa-sha2-nistp256"
    std::string_view identifier;  // "nistp256", the name inside the key blob
    const char* gcryName;         // "NIST P-256"
    wire::ByteView oid;           // the named-curve OBJECT IDENTIFIER contents
    int md;                       // the signature hash, by key size
    const char* hashName;
    std::size_t fieldBytes;
};

const Curve* curveByKeyName(std::string_view keyName);
const Curve* curveByIdentifier(std::string_view identifier);
const Curve* curveByOid(wire::ByteView oid);

// Reads string curve identifier and string point, the fields after the name;
// the identifier must be the key name's curve and the point on that curve.
common::Result<crypto::Sexp> readPublic(const Curve& curve, wire::Reader& in);

common::Result<void> verify(const Curve& curve, gcry_sexp_t key, wire::ByteView data, wire::ByteView signature);

// `scalar` is the private value d; when the file also holds the public point
// it must be d times the base point.
common::Result<std::shared_ptr<const Signer>> makeSigner(const Curve& curve, wire::ByteView scalar,
                                                         std::optional<wire::ByteView> publicPoint);

}  // namespace ssh::keys::ecdsa
