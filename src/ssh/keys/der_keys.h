#pragma once

#include <memory>

#include "common/error.h"
#include "ssh/keys/signer.h"
#include "ssh/wire/reader.h"

// The DER private-key structures that PEM blocks carry. Each reads the whole
// body: nothing may follow the outer SEQUENCE.
namespace ssh::keys {

using SignerResult = common::Result<std::shared_ptr<const Signer>>;

// "RSA PRIVATE KEY": PKCS #1 RSAPrivateKey (RFC 8017 A.1.2), two primes.
SignerResult parsePkcs1(wire::ByteView der);
// "PRIVATE KEY": PKCS #8 PrivateKeyInfo / OneAsymmetricKey (RFC 5208, 5958)
// holding an RSA, ECDSA (RFC 5480) or Ed25519 (RFC 8410) key.
SignerResult parsePkcs8(wire::ByteView der);
// "EC PRIVATE KEY": SEC 1 ECPrivateKey (RFC 5915) naming its curve.
SignerResult parseSec1(wire::ByteView der);
// "DSA PRIVATE KEY": OpenSSL's SEQUENCE { version, p, q, g, y, x }.
SignerResult parseDsa(wire::ByteView der);

}  // namespace ssh::keys
