#include "common/forward_target.h"

#include "common/destination.h"

namespace common {

namespace {

bool isNameCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || byte >= 0x80;
}

Result<std::uint16_t> targetPort(std::string_view text, const std::string& what) {
    if (const auto port = portNumber(text)) return *port;
    return fail(what + " has the port " + quoted(text) + ", which is not a number from 1 to 65535.");
}

}  // namespace

Result<void> checkForwardHost(std::string_view host, const std::string& what) {
    if (host.empty()) return fail(what + " names no host before \":\".");
    if (isIpv6Address(host)) return {};
    for (const char c : host) {
        if (isNameCharacter(c)) continue;
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ') return fail(what + " has a space in the host " + quoted(host) + ".");
        if (byte < 0x20 || byte == 0x7F)
            return fail(what + " has a control character in the host " + quoted(host) + ".");
        return fail(what + " has the character " + quoted(std::string_view(&c, 1)) + " in the host " + quoted(host) +
                    ", which no host name holds.");
    }
    return {};
}

Result<ForwardTarget> ForwardTarget::parse(std::string_view typed) {
    const std::string what = "Remote port " + quoted(typed);
    if (typed.find_first_of(":[") == std::string_view::npos) {
        if (typed.empty() || typed.find_first_not_of("0123456789") != std::string_view::npos) {
            return fail(what + " is not a number. Please type a port from 1 to 65535.");
        }
        if (const auto port = portNumber(typed)) return ForwardTarget{"", *port};
        return fail(what + " is not a number from 1 to 65535.");
    }

    std::string_view host;
    std::string_view port;
    if (typed.starts_with('[')) {
        const auto close = typed.find(']');
        if (close == std::string_view::npos) return fail(what + " has a \"[\" that no \"]\" closes.");
        host = typed.substr(1, close - 1);
        if (!isIpv6Address(host)) {
            return fail(what + " has " + quoted(host) + " in brackets, which is not an IPv6 address.");
        }
        const std::string_view after = typed.substr(close + 1);
        if (after.empty()) return fail(what + " names no port. Please type [address]:port.");
        if (after.front() != ':') return fail(what + " has text after \"]\" that is not \":port\".");
        port = after.substr(1);
    } else {
        const auto colon = typed.rfind(':');
        host = typed.substr(0, colon);
        port = typed.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            if (isIpv6Address(typed)) {
                return fail(what + " is an IPv6 address without a port. Please type [address]:port.");
            }
            return fail(what + " has more than one colon. Please type host:port, an IPv6 address as [address]:port.");
        }
        if (auto valid = checkForwardHost(host, what); !valid) return std::unexpected(valid.error());
    }
    auto number = targetPort(port, what);
    if (!number) return std::unexpected(number.error());
    return ForwardTarget{std::string(host), *number};
}

std::string ForwardTarget::address() const { return hostPortText(host.empty() ? defaultForwardHost : host, port); }

}  // namespace common
