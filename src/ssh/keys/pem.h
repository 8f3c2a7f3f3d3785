#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ssh/keys/secret_bytes.h"

// PEM text (RFC 7468, with the RFC 1421 headers that OpenSSL still writes for
// encrypted keys).
namespace ssh::keys {

struct PemBlock {
    std::string type;
    // A "Proc-Type" header whose value says ENCRYPTED.
    bool encrypted = false;
    SecretBytes body;
};

// The first well-formed block of `text`: text before it is skipped, and so is
// a block that is cut short or whose body is not base64. Lines may end in
// CR LF. nullopt when there is no such block.
std::optional<PemBlock> firstPemBlock(std::string_view text);

// One block without headers, the body wrapped at 64 characters, every line
// ending in a single line feed.
std::string encodePem(std::string_view type, wire::ByteView body);

}  // namespace ssh::keys
