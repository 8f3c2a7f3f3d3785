#pragma once

#include <string_view>

namespace tunnel {

// Which end listens. A forward tunnel listens on this machine and reaches the
// port through the server; a reverse one asks the server to listen and
// reaches the port on this machine.
enum class TunnelDirection { forward, reverse };

// The direction a stored record's tunnel type names: "Reverse" exactly is a
// reverse tunnel; anything else, also an empty or differently cased text, is
// a forward one, as the records of older versions were read.
inline TunnelDirection tunnelDirection(std::string_view tunnelType) {
    return tunnelType == "Reverse" ? TunnelDirection::reverse : TunnelDirection::forward;
}

}  // namespace tunnel
