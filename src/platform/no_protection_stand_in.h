#pragma once

#include "platform/data_protection.h"

namespace platform {

// NOT a protection: keeps the bytes in the clear behind a fixed marker. It
// exists only so the portable core and its tests run where Windows data
// protection does not exist; there the registry is held in memory, so nothing
// it writes leaves the process. Bytes without the marker fail to unprotect,
// as another user's protected data would.
class NoProtectionStandIn final : public DataProtection {
public:
    common::Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override;
    common::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> protectedBytes) override;
};

}  // namespace platform
