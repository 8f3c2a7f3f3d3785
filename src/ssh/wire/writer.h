#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/wire/reader.h"

namespace ssh::wire {

// Builds SSH wire data: bytes, uint32, strings, mpints and name lists.
class Writer {
public:
    Writer() = default;
    explicit Writer(std::uint8_t messageNumber) { byte(messageNumber); }

    Writer& byte(std::uint8_t value);
    Writer& boolean(bool value);
    Writer& uint32(std::uint32_t value);
    Writer& uint64(std::uint64_t value);
    Writer& string(ByteView value);
    Writer& string(std::string_view value);
    // An unsigned magnitude (big-endian, leading zeros allowed) as an SSH mpint.
    Writer& mpint(ByteView magnitude);
    Writer& nameList(const std::vector<std::string>& names);
    Writer& raw(ByteView value);
    Writer& raw(std::string_view value);

    const Bytes& bytes() const& { return data_; }
    Bytes&& take() && { return std::move(data_); }

private:
    Bytes data_;
};

}  // namespace ssh::wire
