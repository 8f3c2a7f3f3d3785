#pragma once

#include "platform/data_protection.h"

namespace platform {

// Windows data protection (DPAPI) in the current user's scope, never asking
// the user anything.
class DpapiProtection final : public DataProtection {
public:
    common::Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override;
    common::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> protectedBytes) override;
};

}  // namespace platform
