/*
 * Frames packets without encrypting or authenticating them. The sealer appends one packet to the
 * output; the opener first turns the 4-byte header into the number of bytes still to read, then
 * takes the payload out of those bytes. Neither class keeps state, and both ignore the sequence
 * number.
 */
#include "ssh/packet/families.h"
#include "ssh/packet/framing.h"

// Before the first NEWKEYS: no cipher, no MAC, 8-byte blocks.
namespace ssh::packet {

namespace {

constexpr std::size_t plainBlockBytes = 8;

class PlainSealer final : public Sealer {
public:
    common::Result<void> seal(std::uint32_t, const Payload& payload, wire::Bytes& out) override {
        const auto layout = framing::layoutFor(payload.size(), plainBlockBytes, framing::Alignment::withLength);
        const std::size_t start = out.size();
        // Growing `out` can move its storage, so the write position is worked out afterwards from
        // the saved offset.
        out.resize(start + framing::lengthFieldBytes + layout.packetLength);
        framing::writePlainPacket(layout, payload, out.data() + start);
        return {};
    }
};

class PlainOpener final : public Opener {
public:
    std::size_t headerSize() const override { return framing::lengthFieldBytes; }

    common::Result<std::size_t> remainingSize(std::uint32_t, wire::ByteView header) override {
        if (header.size() != framing::lengthFieldBytes) return common::fail("ssh: bad packet header size");
        const std::uint32_t length = framing::readLength(header.data());
        if (auto ok = framing::checkLength(length, plainBlockBytes, framing::Alignment::withLength); !ok) {
            return std::unexpected(ok.error());
        }
        // No tag follows the packet, so the length field alone is the answer: a header holding 20
        // means 20 more bytes.
        return length;
    }

    common::Result<void> open(std::uint32_t sequence, wire::ByteView header, wire::ByteView rest,
                              wire::Bytes& payload) override {
        // The header is parsed and checked again, so open doesn't depend on an earlier
        // remainingSize call, and `rest` must match the length exactly.
        auto expected = remainingSize(sequence, header);
        if (!expected) return std::unexpected(expected.error());
        if (rest.size() != *expected) return common::fail("ssh: packet size does not match its length");
        return framing::extractPayload(rest, payload);
    }
};

}  // namespace

common::Result<std::unique_ptr<Sealer>> createPlainSealer() { return std::make_unique<PlainSealer>(); }

common::Result<std::unique_ptr<Opener>> createPlainOpener() { return std::make_unique<PlainOpener>(); }

}  // namespace ssh::packet
