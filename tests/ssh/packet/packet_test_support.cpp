/*
 * Builds matching keys, sealers and openers for the packet tests and reads single packets off a
 * stream. Key sizes come from sizesFor and key bytes from patternBytes, and pairFor gives both
 * sides the same keys, so that their states start out equal.
 */
#include "packet_test_support.h"

namespace ssh::packet::testing {

std::vector<Suite> allSuites() {
    std::vector<Suite> suites;
    for (const auto& cipher : supportedCiphers()) {
        if (sizesFor(cipher, "")->aead) {
            suites.push_back({cipher, ""});
            continue;
        }
        for (const auto& mac : supportedMacs()) suites.push_back({cipher, mac});
    }
    return suites;
}

wire::Bytes patternBytes(std::size_t size, std::uint8_t seed) {
    wire::Bytes bytes(size);
    // The sum wraps at 256. Since 31 is odd, the pattern repeats only after 256 bytes; seed 1
    // gives 1, 32, 63.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 31);
    return bytes;
}

DirectionKeys keysFor(const Suite& suite, std::uint8_t salt) {
    const KeySizes sizes = *sizesFor(suite.cipher, suite.mac);
    // The different offsets keep IV, key and MAC key from starting alike.
    return DirectionKeys{patternBytes(sizes.ivBytes, std::uint8_t(salt + 3)),
                         patternBytes(sizes.keyBytes, std::uint8_t(salt + 5)),
                         patternBytes(sizes.macKeyBytes, std::uint8_t(salt + 7))};
}

Pair pairFor(const Suite& suite, std::uint8_t salt) {
    const DirectionKeys keys = keysFor(suite, salt);
    return Pair{std::move(*Sealer::create(suite.cipher, suite.mac, keys)),
                std::move(*Opener::create(suite.cipher, suite.mac, keys))};
}

common::Result<Received> receive(Opener& opener, std::uint32_t sequence, wire::ByteView stream) {
    const std::size_t headerSize = opener.headerSize();
    if (stream.size() < headerSize) return common::fail("incomplete header");
    const wire::ByteView header = stream.first(headerSize);
    auto rest = opener.remainingSize(sequence, header);
    if (!rest) return std::unexpected(rest.error());
    // Cannot wrap, as the stream was found to hold the header; adding to the announced size
    // instead might overflow.
    if (stream.size() - headerSize < *rest) return common::fail("incomplete packet");
    wire::Bytes payload;
    if (auto opened = opener.open(sequence, header, stream.subspan(headerSize, *rest), payload); !opened) {
        return std::unexpected(opened.error());
    }
    return Received{std::move(payload), headerSize + *rest};
}

}  // namespace ssh::packet::testing
