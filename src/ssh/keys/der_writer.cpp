#include "ssh/keys/der_writer.h"

namespace ssh::keys {

namespace {

constexpr std::uint8_t tagInteger = 0x02;
constexpr std::uint8_t tagSequence = 0x30;

wire::ByteView withoutLeadingZeros(wire::ByteView magnitude) {
    while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
    return magnitude;
}

// Contents of an INTEGER: a zero byte in front when the top bit is set, and
// one zero byte for the number zero.
std::size_t integerContentSize(wire::ByteView digits) {
    return digits.empty() ? 1 : digits.size() + ((digits[0] & 0x80) ? 1 : 0);
}

// Short form below 0x80, else a count byte and the length's own bytes.
std::size_t lengthFieldSize(std::size_t length) {
    if (length < 0x80) return 1;
    std::size_t bytes = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) ++bytes;
    return 1 + bytes;
}

void appendLength(wire::Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(std::uint8_t(length));
        return;
    }
    const std::size_t count = lengthFieldSize(length) - 1;
    out.push_back(std::uint8_t(0x80 | count));
    for (std::size_t i = count; i-- > 0;) out.push_back(std::uint8_t(length >> (8 * i)));
}

}  // namespace

SecretBytes derIntegerSequence(std::initializer_list<wire::ByteView> magnitudes) {
    std::size_t contentSize = 0;
    for (auto magnitude : magnitudes) {
        const std::size_t integerSize = integerContentSize(withoutLeadingZeros(magnitude));
        contentSize += 1 + lengthFieldSize(integerSize) + integerSize;
    }
    wire::Bytes der;
    der.reserve(1 + lengthFieldSize(contentSize) + contentSize);
    der.push_back(tagSequence);
    appendLength(der, contentSize);
    for (auto magnitude : magnitudes) {
        const wire::ByteView digits = withoutLeadingZeros(magnitude);
        der.push_back(tagInteger);
        appendLength(der, integerContentSize(digits));
        if (digits.empty() || (digits[0] & 0x80)) der.push_back(0);
        der.insert(der.end(), digits.begin(), digits.end());
    }
    return SecretBytes(std::move(der));
}

}  // namespace ssh::keys
