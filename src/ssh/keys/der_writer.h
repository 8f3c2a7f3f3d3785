#pragma once

#include <initializer_list>

#include "ssh/keys/secret_bytes.h"

namespace ssh::keys {

// The DER SEQUENCE of non-negative INTEGERs given as big-endian magnitudes
// (empty for zero), as PKCS #1 RSAPrivateKey is. The result is written into
// one allocation of its final size, so the key leaves no stray copies.
SecretBytes derIntegerSequence(std::initializer_list<wire::ByteView> magnitudes);

}  // namespace ssh::keys
