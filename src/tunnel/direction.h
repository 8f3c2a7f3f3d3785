#pragma once

#include <string_view>

namespace tunnel {

// Which end listens and what it reaches. A forward tunnel listens on this
// machine and reaches one host and port through the server; a reverse one
// asks the server to listen and reaches the port on this machine; a dynamic
// one listens on this machine as a SOCKS proxy and reaches, through the
// server, whatever host and port each of its clients asks for.
enum class TunnelDirection { forward, reverse, dynamic };

// The direction a stored record's tunnel type names: "Reverse" and "Dynamic"
// exactly name theirs; anything else, also an empty or differently cased
// text, is a forward one, as the records of older versions were read.
inline TunnelDirection tunnelDirection(std::string_view tunnelType) {
    if (tunnelType == "Reverse") return TunnelDirection::reverse;
    if (tunnelType == "Dynamic") return TunnelDirection::dynamic;
    return TunnelDirection::forward;
}

}  // namespace tunnel
