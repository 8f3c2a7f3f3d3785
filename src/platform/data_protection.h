#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"

namespace platform {

// Per-user protection of secrets at rest: what one user protects only that
// user (on that machine) can unprotect.
class DataProtection {
public:
    virtual ~DataProtection() = default;

    virtual common::Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) = 0;
    // Fails for bytes that this user did not protect or that were damaged.
    virtual common::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> protectedBytes) = 0;
};

}  // namespace platform
