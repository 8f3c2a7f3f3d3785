#include "config/server_count.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "config/layout.h"
#include "platform/registry_values.h"

namespace config {

std::optional<int> readServerCount(platform::RegistryKey& key) {
    const auto number = platform::readIntegerValue(key, serverCountValue);
    if (!number) return std::nullopt;
    // A REG_QWORD is a signed number to us; above this it would be negative.
    if (*number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<int>(std::min<std::uint64_t>(*number, maxServerCount));
}

}  // namespace config
