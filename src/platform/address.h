#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace platform {

struct HostPort {
    std::string host;
    std::string port;
};

// Splits "host:port", "[v6 literal]:port". A host with a colon outside
// brackets (say "server:2222:22") is refused, as is a missing port.
common::Result<HostPort> splitHostPort(std::string_view address);

}  // namespace platform
