#pragma once

#include <utility>

#include "ssh/crypto/gcrypt.h"
#include "ssh/wire/reader.h"

namespace ssh::keys {

// Owns bytes of private-key material and wipes them when it goes. The buffer
// is never grown after it has been filled, so no copy is left behind by a
// reallocation.
class SecretBytes {
public:
    explicit SecretBytes(wire::Bytes bytes) : bytes_(std::move(bytes)) {}
    ~SecretBytes() { crypto::wipe(bytes_.data(), bytes_.size()); }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes& operator=(SecretBytes&&) = delete;

    wire::ByteView view() const { return bytes_; }

private:
    wire::Bytes bytes_;
};

}  // namespace ssh::keys
