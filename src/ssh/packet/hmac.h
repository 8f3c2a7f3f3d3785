#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "ssh/crypto/gcrypt.h"
#include "ssh/wire/reader.h"

// The HMAC family of packet MACs (RFC 4253 6.4, RFC 6668, OpenSSH's -etm
// variants): a tag over the sequence number and two spans of the packet.
namespace ssh::packet {

struct HmacInfo {
    std::string_view name;
    int algorithm;  // GCRY_MAC_HMAC_*
    std::size_t keyBytes;
    std::size_t tagBytes;
    bool encryptThenMac;
};

// Our MACs, in our order of preference.
std::span<const HmacInfo> hmacs();
const HmacInfo* findHmac(std::string_view name);

class PacketMac {
public:
    static common::Result<PacketMac> create(const HmacInfo& info, wire::ByteView key);

    std::size_t tagBytes() const { return info_->tagBytes; }
    bool encryptThenMac() const { return info_->encryptThenMac; }

    // Writes tagBytes() bytes of MAC(sequence || first || second) to `tag`.
    common::Result<void> compute(std::uint32_t sequence, wire::ByteView first, wire::ByteView second,
                                 std::uint8_t* tag);
    // Compares in constant time (libgcrypt's verify).
    common::Result<void> verify(std::uint32_t sequence, wire::ByteView first, wire::ByteView second,
                                wire::ByteView tag);

private:
    PacketMac(const HmacInfo& info, crypto::Mac handle) : info_(&info), handle_(std::move(handle)) {}
    common::Result<void> feed(std::uint32_t sequence, wire::ByteView first, wire::ByteView second);

    const HmacInfo* info_;
    crypto::Mac handle_;
};

}  // namespace ssh::packet
