#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ssh::wire {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The one reader for untrusted bytes (SSH messages, key files). Every getter
// checks the length against what remains before it touches or allocates
// anything. A failure sticks: once a read failed, every later read fails with
// the first error, so a caller may read a whole message and check once.
class Reader {
public:
    explicit Reader(ByteView data) : data_(data) {}
    explicit Reader(std::string_view data) : data_(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) {}

    common::Result<std::uint8_t> byte();
    common::Result<bool> boolean();
    common::Result<std::uint32_t> uint32();
    common::Result<std::uint64_t> uint64();
    // An SSH string: uint32 length, then that many bytes (a view into the input).
    common::Result<ByteView> string();
    common::Result<std::string> text();
    // An SSH mpint: its two's complement bytes, minimal form; negative numbers
    // are refused (nothing in this protocol uses them).
    common::Result<ByteView> mpint();
    common::Result<std::vector<std::string>> nameList();
    common::Result<ByteView> raw(std::size_t count);

    // Fails when bytes are left over.
    common::Result<void> expectEnd();

    std::size_t remaining() const { return failed_ ? 0 : data_.size() - offset_; }
    ByteView rest() const { return failed_ ? ByteView{} : data_.subspan(offset_); }
    bool ok() const { return !failed_; }

private:
    common::Result<ByteView> take(std::size_t count, const char* what);

    ByteView data_;
    std::size_t offset_ = 0;
    bool failed_ = false;
    std::string firstError_;
};

inline std::string toString(ByteView bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline ByteView view(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace ssh::wire
