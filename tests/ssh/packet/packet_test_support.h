#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ssh/packet/protection.h"

// What the packet tests share: every cipher/MAC pairing we offer, keys for
// it, and reading one packet off a byte stream the way the transport does.
namespace ssh::packet::testing {

struct Suite {
    std::string cipher;
    std::string mac;  // empty for AEAD ciphers
    std::string label() const { return mac.empty() ? cipher : cipher + " + " + mac; }
};

// Every offered cipher, and each non-AEAD one with every offered MAC.
std::vector<Suite> allSuites();

// Keys of the right sizes with a recognisable pattern (`salt` varies them).
DirectionKeys keysFor(const Suite& suite, std::uint8_t salt = 1);

struct Pair {
    std::unique_ptr<Sealer> sealer;
    std::unique_ptr<Opener> opener;
};
Pair pairFor(const Suite& suite, std::uint8_t salt = 1);

struct Received {
    wire::Bytes payload;
    std::size_t consumed = 0;
};

// headerSize, remainingSize, then open on the bytes at the start of `stream`;
// fails as the transport would, including when the stream is too short for
// the length the header announces.
common::Result<Received> receive(Opener& opener, std::uint32_t sequence, wire::ByteView stream);

wire::Bytes patternBytes(std::size_t size, std::uint8_t seed);

}  // namespace ssh::packet::testing
