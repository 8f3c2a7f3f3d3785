#pragma once

#include <memory>
#include <optional>

#include "common/error.h"
#include "ssh/crypto/gcrypt.h"
#include "ssh/keys/signer.h"
#include "ssh/wire/reader.h"

// Ed25519 keys, "ssh-ed25519" (RFC 8709).
namespace ssh::keys::ed25519 {

inline constexpr const char* keyName = "ssh-ed25519";
inline constexpr std::size_t keyBytes = 32;

// Reads the string holding the 32-byte public key, the field after the name.
common::Result<crypto::Sexp> readPublic(wire::Reader& in);

common::Result<void> verify(gcry_sexp_t key, wire::ByteView data, wire::ByteView signature);

// `seed` is the 32-byte private key (RFC 8032); a public key stored beside it
// must be the one the seed gives.
common::Result<std::shared_ptr<const Signer>> makeSigner(wire::ByteView seed, std::optional<wire::ByteView> publicKey);

}  // namespace ssh::keys::ed25519
