#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

inline constexpr std::string_view defaultLogin = "corvix";
inline constexpr std::uint16_t defaultSshPort = 22;

// Where a tunnel logs in, as OpenSSH's client takes a destination:
// "[user@]host[:port]", "ssh://[user@]host[:port]", an IPv6 address in
// brackets when a port follows ("[2001:db8::7]:2222", "alice@[::1]") and a
// bare IPv6 address without one ("2001:db8::7"). A host name is passed on to
// the name service as it was typed.
struct Destination {
    std::string login;
    std::string host;  // an IPv6 address without its brackets
    std::uint16_t port = defaultSshPort;

    // The refusal quotes `typed` and says what is wrong with it.
    static Result<Destination> parse(std::string_view typed);

    // "host:port", an IPv6 address in brackets: the address dialled and the
    // name the server's host keys are known under.
    std::string address() const;
};

// A port as written after a colon: decimal digits that say 1 to 65535.
std::optional<std::uint16_t> portNumber(std::string_view text);

// RFC 4291's text form of an IPv6 address, with an optional zone
// ("fe80::1%eth0") as a link-local address needs.
bool isIpv6Address(std::string_view text);

// "host:port", an IPv6 address in brackets, as OpenSSH writes an address.
std::string hostPortText(std::string_view host, std::uint16_t port);

}  // namespace common
