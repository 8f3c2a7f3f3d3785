/*
 * Sizes, writes, checks and unpacks SSH packets for the ciphers built on top. Sending goes from
 * layoutFor to writePlainPacket, which needs a buffer already sized from that layout. Receiving
 * goes from readLength through checkLength to extractPayload for a body that is already plain, or
 * to decryptPayload for one still encrypted. Both receiving paths share one padding check. The
 * only state kept between calls is each thread's pool of random padding bytes.
 */
#include "ssh/packet/framing.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "ssh/packet/protection.h"

namespace ssh::packet::framing {

// The padding fills the last block and grows by one block when it would be under 4 bytes. For a
// 10-byte payload, 8-byte blocks and withLength, aligned is 4 + 1 + 10 = 15, which leaves 1 byte
// of padding, raised to 9. packetLength is then 1 + 10 + 9 = 20, and with the length field the
// packet fills 24 bytes, three blocks.
Layout layoutFor(std::size_t payloadSize, std::size_t blockSize, Alignment alignment) {
    const std::size_t aligned = (alignment == Alignment::withLength ? lengthFieldBytes : 0) + 1 + payloadSize;
    std::size_t padding = blockSize - aligned % blockSize;
    if (padding < minPaddingBytes) padding += blockSize;
    return Layout{std::uint32_t(1 + payloadSize + padding), std::uint8_t(padding)};
}

namespace {

// Random padding drawn from a per-thread pool that libgcrypt refills now and
// then: asking libgcrypt for a few bytes per packet costs a system call each.
void randomPadding(std::uint8_t* out, std::size_t count) {
    thread_local std::array<std::uint8_t, 8192> pool;
    // Starting at the pool's full size marks it as used up, so a thread's first call fills it
    // before any byte is taken.
    thread_local std::size_t used = pool.size();
    // Too short a remainder is dropped rather than split over two pools. A request fits a fresh
    // pool, as a padding length is one byte, at most 255.
    if (pool.size() - used < count) {
        gcry_create_nonce(pool.data(), pool.size());
        used = 0;
    }
    std::memcpy(out, pool.data() + used, count);
    used += count;
}

}  // namespace

void writePlainPacket(const Layout& layout, const Payload& payload, std::uint8_t* packet) {
    for (int i = 0; i < 4; ++i) packet[i] = std::uint8_t(layout.packetLength >> (24 - 8 * i));
    packet[4] = layout.paddingLength;
    std::uint8_t* next = packet + 5;
    for (const wire::ByteView piece : {payload.head, payload.tail}) {
        // An empty piece may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!piece.empty()) std::memcpy(next, piece.data(), piece.size());
        next += piece.size();
    }
    randomPadding(next, layout.paddingLength);
}

// The result is an error in every case, so a caller can return it directly as its own failure.
// Packets placed before `start` stay in `out`.
common::Result<void> discardPacket(wire::Bytes& out, std::size_t start) {
    std::fill(out.begin() + std::ptrdiff_t(start), out.end(), std::uint8_t(0));
    out.resize(start);
    return common::fail("ssh: protecting a packet failed");
}

std::uint32_t readLength(const std::uint8_t* field) {
    return (std::uint32_t(field[0]) << 24) | (std::uint32_t(field[1]) << 16) | (std::uint32_t(field[2]) << 8) |
           std::uint32_t(field[3]);
}

common::Result<void> checkLength(std::uint32_t packetLength, std::size_t blockSize, Alignment alignment) {
    // The smallest length accepted is 5: the padding length byte and 4 bytes of padding around an
    // empty payload.
    if (packetLength < 1 + minPaddingBytes || packetLength > maxPacketLength) {
        return common::fail("ssh: packet length " + std::to_string(packetLength) + " out of range");
    }
    // With 8-byte blocks, a length of 20 passes under withLength (24 bytes) and is refused under
    // afterLength (20 is not a multiple of 8).
    const std::size_t aligned = packetLength + (alignment == Alignment::withLength ? lengthFieldBytes : 0);
    if (aligned % blockSize != 0) {
        return common::fail("ssh: packet length " + std::to_string(packetLength) + " is not a multiple of " +
                            std::to_string(blockSize));
    }
    return {};
}

namespace {

// Returns the payload size: a body of 20 with padding 9 gives 20 - 1 - 9 = 10. Refusing padding >=
// bodySize keeps the unsigned subtraction from wrapping; padding of bodySize - 1 is valid and
// means an empty payload.
common::Result<std::size_t> checkPadding(std::size_t padding, std::size_t bodySize) {
    if (padding < minPaddingBytes || padding >= bodySize) {
        return common::fail("ssh: bad padding length " + std::to_string(padding));
    }
    return bodySize - 1 - padding;
}

}  // namespace

common::Result<void> decryptPayload(wire::ByteView ciphertext, std::size_t blockSize, wire::Bytes& payload,
                                    const std::function<bool(std::uint8_t* out, wire::ByteView in)>& decrypt,
                                    const std::function<bool()>& verify) {
    constexpr std::size_t largestBlock = 16;
    if (ciphertext.empty() || blockSize > largestBlock || ciphertext.size() < blockSize) {
        return common::fail("ssh: packet body too short");
    }
    std::array<std::uint8_t, largestBlock> first{};
    // Resizing a reused buffer costs nothing when it already had this size.
    payload.resize(ciphertext.size() - 1);
    // The padding length byte is not part of the payload, so everything shifts down by one. With
    // 16-byte blocks, the first block yields payload bytes 0 to 14 and the second call writes from
    // byte 15 on.
    const bool decrypted =
        decrypt(first.data(), ciphertext.first(blockSize)) &&
        (ciphertext.size() == blockSize || decrypt(payload.data() + blockSize - 1, ciphertext.subspan(blockSize)));
    if (!decrypted) {
        payload.clear();
        return common::fail("ssh: decrypting a packet failed");
    }
    if (!verify()) {
        payload.clear();
        return common::fail("ssh: packet authentication failed");
    }
    auto payloadSize = checkPadding(first[0], ciphertext.size());
    if (!payloadSize) {
        payload.clear();
        return std::unexpected(payloadSize.error());
    }
    // This copy must come before the final resize: a payload may be shorter than blockSize - 1,
    // and the buffer still has room for the whole body here.
    std::memcpy(payload.data(), first.data() + 1, blockSize - 1);
    payload.resize(*payloadSize);
    return {};
}

common::Result<void> extractPayload(wire::ByteView body, wire::Bytes& payload) {
    payload.clear();
    if (body.empty()) return common::fail("ssh: empty packet body");
    auto payloadSize = checkPadding(body[0], body.size());
    if (!payloadSize) return std::unexpected(payloadSize.error());
    payload.assign(body.begin() + 1, body.begin() + 1 + std::ptrdiff_t(*payloadSize));
    return {};
}

}  // namespace ssh::packet::framing
