#pragma once

#include <optional>

#include "platform/registry.h"

namespace config {

// The stored "ServerCount", at most maxServerCount; nothing when it is absent,
// not an integer, or a REG_QWORD beyond the signed 64-bit range.
std::optional<int> readServerCount(platform::RegistryKey& key);

}  // namespace config
