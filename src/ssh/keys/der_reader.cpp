/*
 * Walks DER elements from front to back over a byte view. The typed readers go through element(),
 * which matches the tag, decodes the length and takes that many content bytes; they then apply the
 * rules of their own type. A nested structure gets a reader of its own, while the parent moves on
 * past it. Callers finish with expectEnd, because unread bytes are not reported otherwise.
 */
#include "ssh/keys/der_reader.h"

namespace ssh::keys {

namespace {

constexpr std::uint8_t tagInteger = 0x02;
constexpr std::uint8_t tagBitString = 0x03;
constexpr std::uint8_t tagOctetString = 0x04;
constexpr std::uint8_t tagNull = 0x05;
constexpr std::uint8_t tagObjectIdentifier = 0x06;
constexpr std::uint8_t tagSequence = 0x30;
constexpr std::uint8_t contextPrimitive = 0x80;
// This is contextPrimitive with the constructed bit 0x20 added. optionalContext ORs the element
// number into the low bits.
constexpr std::uint8_t contextConstructed = 0xA0;

// Key files need far less; anything longer is damage, not a key.
constexpr std::size_t maxLengthBytes = 3;

std::unexpected<common::Error> truncated() { return common::fail("asn1: syntax error: data truncated"); }

std::unexpected<common::Error> structureError(const std::string& what) {
    return common::fail("asn1: structure error: " + what);
}

}  // namespace

// Below 0x80 the first byte is the length itself; otherwise its low seven bits count the length
// bytes that follow. For example, 82 01 0A has two, giving (1 << 8) | 10 = 266. DER allows one
// encoding per length, so 81 7F is refused as non-minimal and 82 00 90 for its leading zero.
common::Result<std::size_t> DerReader::length() {
    auto first = in_.byte();
    if (!first) return truncated();
    if (*first < 0x80) return *first;
    const std::size_t count = *first & 0x7F;
    if (count == 0) return common::fail("asn1: syntax error: indefinite length found (not DER)");
    if (count > maxLengthBytes) return structureError("length too large");
    std::size_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto next = in_.byte();
        if (!next) return truncated();
        if (i == 0 && *next == 0) return structureError("superfluous leading zeros in length");
        value = (value << 8) | *next;
    }
    if (value < 0x80) return structureError("non-minimal length");
    return value;
}

// The tag byte is consumed even when it does not match, so a caller cannot try another type after
// a failure. Optional elements need the peek in optionalContext.
common::Result<wire::ByteView> DerReader::element(std::uint8_t tag, const char* what) {
    auto found = in_.byte();
    if (!found) return truncated();
    if (*found != tag) return structureError(std::string("tags don't match (expected ") + what + ")");
    auto size = length();
    if (!size) return std::unexpected(size.error());
    auto contents = in_.raw(*size);
    if (!contents) return truncated();
    return *contents;
}

common::Result<DerReader> DerReader::sequence() {
    auto contents = element(tagSequence, "SEQUENCE");
    if (!contents) return std::unexpected(contents.error());
    return DerReader(*contents);
}

common::Result<wire::ByteView> DerReader::integer() {
    auto contents = element(tagInteger, "INTEGER");
    if (!contents) return contents;
    const wire::ByteView v = *contents;
    if (v.empty()) return structureError("empty integer");
    // The first byte is redundant if it merely repeats the sign bit of the second: 00 7F must be
    // written 7F, but 00 80 is the proper form of 128.
    if (v.size() > 1 && ((v[0] == 0 && !(v[1] & 0x80)) || (v[0] == 0xFF && (v[1] & 0x80)))) {
        return structureError("integer not minimally-encoded");
    }
    if (v[0] & 0x80) return structureError("negative integer");
    // Drops the sign byte, so 00 80 yields 80, and zero, encoded as 00, yields an empty view.
    return v[0] == 0 ? v.subspan(1) : v;
}

common::Result<int> DerReader::smallInteger() {
    auto magnitude = integer();
    if (!magnitude) return std::unexpected(magnitude.error());
    // Two magnitude bytes allow up to 65535, so the shifts below cannot overflow an int. Zero has
    // no bytes and leaves value at 0.
    if (magnitude->size() > 2) return structureError("integer too large");
    int value = 0;
    for (std::uint8_t b : *magnitude) value = (value << 8) | b;
    return value;
}

common::Result<wire::ByteView> DerReader::octetString() { return element(tagOctetString, "OCTET STRING"); }

common::Result<wire::ByteView> DerReader::bitString() {
    auto contents = element(tagBitString, "BIT STRING");
    if (!contents) return contents;
    return wholeBytes(*contents);
}

common::Result<wire::ByteView> DerReader::wholeBytes(wire::ByteView bitStringContents) {
    // The first byte counts the unused bits in the last one, so it must be 0 for whole bytes.
    if (bitStringContents.empty() || bitStringContents[0] != 0) return structureError("bit string of partial bytes");
    return bitStringContents.subspan(1);
}

common::Result<wire::ByteView> DerReader::objectIdentifier() {
    auto contents = element(tagObjectIdentifier, "OBJECT IDENTIFIER");
    if (!contents) return contents;
    if (contents->empty()) return structureError("empty object identifier");
    return contents;
}

common::Result<void> DerReader::null() {
    auto contents = element(tagNull, "NULL");
    if (!contents) return std::unexpected(contents.error());
    if (!contents->empty()) return structureError("NULL with contents");
    return {};
}

common::Result<std::optional<wire::ByteView>> DerReader::optionalContext(int number, bool constructed) {
    // Number 1 gives 0xA1 when constructed and 0x81 when primitive. This single-byte form holds
    // numbers up to 30.
    const std::uint8_t tag = std::uint8_t((constructed ? contextConstructed : contextPrimitive) | number);
    const wire::ByteView rest = in_.rest();
    // Looks at the tag without consuming it, so a different element stays in place for the next
    // read or for expectEnd to refuse.
    if (rest.empty() || rest[0] != tag) return std::optional<wire::ByteView>();
    auto contents = element(tag, "context-specific element");
    if (!contents) return std::unexpected(contents.error());
    return std::optional<wire::ByteView>(*contents);
}

common::Result<void> DerReader::expectEnd() {
    if (!atEnd()) return common::fail("asn1: syntax error: trailing data");
    return {};
}

}  // namespace ssh::keys
