#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/error.h"
#include "ssh/packet/protection.h"
#include "ssh/wire/reader.h"

// The parts of the binary packet format (RFC 4253 6) that every cipher shares:
// the length field, the padding rules and taking the payload out of a
// decrypted packet.
namespace ssh::packet::framing {

inline constexpr std::size_t lengthFieldBytes = 4;
inline constexpr std::size_t minPaddingBytes = 4;

// Which bytes must fill whole cipher blocks: the classic layout aligns the
// length field with the rest, AEAD and encrypt-then-MAC leave it outside.
enum class Alignment { withLength, afterLength };

struct Layout {
    std::uint32_t packetLength = 0;  // padding length byte + payload + padding
    std::uint8_t paddingLength = 0;
};

Layout layoutFor(std::size_t payloadSize, std::size_t blockSize, Alignment alignment);

// Writes length, padding length, payload and random padding into `packet`,
// which holds exactly 4 + layout.packetLength bytes.
void writePlainPacket(const Layout& layout, const Payload& payload, std::uint8_t* packet);

// Drops the packet that starts at `start` in `out` when protecting it failed,
// so nothing half-protected reaches the wire.
common::Result<void> discardPacket(wire::Bytes& out, std::size_t start);

std::uint32_t readLength(const std::uint8_t* field);

// Refuses a received packet length that is out of bounds or not aligned.
common::Result<void> checkLength(std::uint32_t packetLength, std::size_t blockSize, Alignment alignment);

// Decrypts a packet body straight into `payload`, without a copy of the whole
// body in between: its first block (which holds the padding length) into a
// small buffer, the rest directly to its place. `decrypt(out, in)` decrypts
// `in` into `out` and is called at most twice, in order, the first time for
// `blockSize` bytes. Then `verify()` must accept the packet (an AEAD tag
// checked after decryption) before the padding is looked at.
common::Result<void> decryptPayload(wire::ByteView ciphertext, std::size_t blockSize, wire::Bytes& payload,
                                    const std::function<bool(std::uint8_t* out, wire::ByteView in)>& decrypt,
                                    const std::function<bool()>& verify);

// Puts the payload of a decrypted packet body (padding length byte, payload,
// padding) into `payload`, after checking the padding length.
common::Result<void> extractPayload(wire::ByteView body, wire::Bytes& payload);

}  // namespace ssh::packet::framing
