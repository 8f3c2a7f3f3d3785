#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "ssh/wire/reader.h"

// The binary packet protocol's protection of one direction: framing, padding,
// encryption and integrity. A Sealer turns payloads into packets for the wire,
// an Opener turns what arrives back into payloads. Both start as "plain" (no
// cipher, no MAC) and are replaced after each NEWKEYS.
namespace ssh::packet {

// The largest packet we accept or build, length field excluded.
inline constexpr std::uint32_t maxPacketLength = 256 * 1024;

// Key material for one direction, as derived from the key exchange.
struct DirectionKeys {
    wire::Bytes iv;
    wire::Bytes key;
    wire::Bytes macKey;
};

// How many bytes of each kind a cipher/MAC pair needs. `aead` ciphers bring
// their own integrity; their MAC name is ignored and macKeyBytes is 0.
struct KeySizes {
    std::size_t ivBytes = 0;
    std::size_t keyBytes = 0;
    std::size_t macKeyBytes = 0;
    bool aead = false;
};

// The names we offer, in our order of preference.
const std::vector<std::string>& supportedCiphers();
const std::vector<std::string>& supportedMacs();

// Sizes for a cipher and MAC; an empty MAC name is fine for AEAD ciphers (and
// for asking whether a cipher is AEAD). Unknown names fail.
common::Result<KeySizes> sizesFor(const std::string& cipher, const std::string& mac);

// A payload to send, given as a message's leading fields and the data that
// follows them, so that bulk data is copied once: into its packet.
struct Payload {
    Payload() = default;
    Payload(wire::ByteView whole) : head(whole) {}
    Payload(const wire::Bytes& whole) : head(whole) {}
    Payload(wire::ByteView fields, wire::ByteView data) : head(fields), tail(data) {}

    std::size_t size() const { return head.size() + tail.size(); }

    wire::ByteView head;
    wire::ByteView tail;
};

class Sealer {
public:
    virtual ~Sealer() = default;
    static common::Result<std::unique_ptr<Sealer>> plain();
    static common::Result<std::unique_ptr<Sealer>> create(const std::string& cipher, const std::string& mac,
                                                          const DirectionKeys& keys);
    // Appends the whole packet for `payload` (length, padding, MAC) to `out`;
    // random padding comes from libgcrypt. On failure `out` is left as it was.
    virtual common::Result<void> seal(std::uint32_t sequence, const Payload& payload, wire::Bytes& out) = 0;
};

class Opener {
public:
    virtual ~Opener() = default;
    static common::Result<std::unique_ptr<Opener>> plain();
    static common::Result<std::unique_ptr<Opener>> create(const std::string& cipher, const std::string& mac,
                                                          const DirectionKeys& keys);
    // Bytes needed before the packet's length is known.
    virtual std::size_t headerSize() const = 0;
    // Given those first bytes, how many more make up the whole packet (MAC or
    // tag included). Fails for a length out of bounds before anything is
    // allocated. May be called again for the same header (the result is the
    // same); it must not advance any state that `open` relies on.
    virtual common::Result<std::size_t> remainingSize(std::uint32_t sequence, wire::ByteView header) = 0;
    // Checks integrity and decrypts into `payload` (padding removed), reusing
    // its capacity. Any failure (bad MAC or tag, bad padding) is an error, and
    // `payload` holds nothing of the packet then.
    virtual common::Result<void> open(std::uint32_t sequence, wire::ByteView header, wire::ByteView rest,
                                      wire::Bytes& payload) = 0;
};

}  // namespace ssh::packet
