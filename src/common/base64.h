#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard base64 (RFC 4648 section 4) with padding, as PEM bodies and
// authorized_keys lines use it.
namespace common {

std::string encodeBase64(std::span<const std::uint8_t> data);

// Decodes canonical padded base64 with no whitespace; nullopt for anything
// else. The whole text is checked before a single byte is written, and the
// result is allocated once, so a secret never leaves a stray copy behind.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace common
