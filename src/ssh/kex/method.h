#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "ssh/wire/reader.h"
#include "ssh/wire/writer.h"

// One run of a key-exchange method: our ephemeral key, the server's public
// value and the shared secret K (RFC 4253 8, RFC 5656 4, RFC 8731).
namespace ssh::kex {

class Method {
public:
    virtual ~Method() = default;
    // GCRY_MD_SHA256 and friends: the exchange hash and key derivation hash.
    virtual int hashAlgorithm() const = 0;
    // The client's public value as it goes into SSH_MSG_KEX_ECDH_INIT /
    // KEXDH_INIT after the message number (a string or an mpint).
    virtual void writeClientPublic(wire::Writer& out) const = 0;
    // Reads the server's public value from the reply (after K_S), checks it
    // (point on the curve, 1 < f < p-1) and computes the shared secret.
    virtual common::Result<void> readServerPublic(wire::Reader& in) = 0;
    // Q_C and Q_S (or e and f) in the encoding the exchange hash uses.
    virtual void writePublicsForHash(wire::Writer& out) const = 0;
    // K as an unsigned big-endian magnitude (the caller encodes it as mpint).
    virtual wire::Bytes sharedSecret() const = 0;
};

// The names we offer, in our order of preference (no ext-info or strict
// markers: the transport adds those).
const std::vector<std::string>& supportedMethods();

// A fresh run of the named method with a new ephemeral key.
common::Result<std::unique_ptr<Method>> create(const std::string& name);

}  // namespace ssh::kex
