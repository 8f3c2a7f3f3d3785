#include "common/destination.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace common {

namespace {

constexpr std::string_view uriScheme = "ssh://";

// Characters OpenSSH's client refuses in a login (its configuration may hand
// the login to a shell as "%r"): no server expects a login it would not send.
constexpr std::string_view loginRefusedCharacters = "'`\";&<>|(){}";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isDottedQuad(std::string_view text) {
    int parts = 0;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        unsigned value = 0;
        const auto parsed = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || parsed.ptr != part.data() + part.size() || value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

Result<void> checkLogin(std::string_view login, const std::string& what) {
    if (login.empty())
        return fail(what + " has an empty login before \"@\". Please type the login or leave out \"@\".");
    const std::string name = " in the login " + quoted(login);
    if (login.front() == '-') return fail(what + " has a login that begins with \"-\", which OpenSSH refuses.");
    for (std::size_t i = 0; i < login.size(); ++i) {
        const char c = login[i];
        if (c == ' ') return fail(what + " has a space" + name + ".");
        if (isControl((unsigned char)c)) return fail(what + " has a control character" + name + ".");
        if (loginRefusedCharacters.find(c) != std::string_view::npos) {
            return fail(what + " has the character " + quoted(std::string_view(&c, 1)) + name +
                        ", which OpenSSH refuses in a login.");
        }
    }
    if (login.back() == '\\') return fail(what + " has a login that ends with \"\\\", which OpenSSH refuses.");
    return {};
}

Result<std::uint16_t> parsePort(std::string_view text, const std::string& what) {
    if (const auto port = portNumber(text)) return *port;
    return fail(what + " has the port " + quoted(text) + ", which is not a number from 1 to 65535.");
}

}  // namespace

std::optional<std::uint16_t> portNumber(std::string_view text) {
    unsigned long value = 0;
    const bool digits = !text.empty() && text.size() <= 5 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) std::from_chars(text.data(), text.data() + text.size(), value);
    if (!digits || value < 1 || value > 65535) return std::nullopt;
    return std::uint16_t(value);
}

bool isIpv6Address(std::string_view text) {
    if (const auto zone = text.find('%'); zone != std::string_view::npos) {
        const std::string_view zoneName = text.substr(zone + 1);
        const bool interfaceName = std::all_of(zoneName.begin(), zoneName.end(), [](char c) {
            return std::isalnum((unsigned char)c) || c == '.' || c == '-' || c == '_';
        });
        if (zoneName.empty() || !interfaceName) return false;
        text = text.substr(0, zone);
    }
    const auto gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return false;
    int groups = 0;
    const auto countGroups = [&groups](std::string_view half, bool lastHalf) {
        if (half.empty()) return true;
        while (true) {
            const auto colon = half.find(':');
            const std::string_view group = half.substr(0, colon);
            if (colon == std::string_view::npos && lastHalf && isDottedQuad(group)) {
                groups += 2;
                return true;
            }
            if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit)) {
                return false;
            }
            ++groups;
            if (colon == std::string_view::npos) return true;
            half.remove_prefix(colon + 1);
        }
    };
    if (gap == std::string_view::npos) return countGroups(text, true) && groups == 8;
    return countGroups(text.substr(0, gap), false) && countGroups(text.substr(gap + 2), true) && groups <= 7;
}

Result<Destination> Destination::parse(std::string_view typed) {
    const std::string what = "Server " + quoted(typed);
    std::string_view rest = typed;
    if (rest.starts_with(uriScheme)) {
        rest.remove_prefix(uriScheme.size());
        // The URI's path, which says nothing for ssh, may be there but empty.
        if (rest.ends_with('/')) rest.remove_suffix(1);
    }

    Destination destination;
    // The last "@" ends the login, as in OpenSSH: a login may hold an "@".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view login = rest.substr(0, at);
        if (auto valid = checkLogin(login, what); !valid) return std::unexpected(valid.error());
        destination.login = std::string(login);
        rest.remove_prefix(at + 1);
    } else {
        destination.login = std::string(defaultLogin);
    }

    std::string_view host = rest;
    std::string_view port;
    bool hasPort = false;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return fail(what + " has a \"[\" that no \"]\" closes.");
        host = rest.substr(1, close - 1);
        if (!isIpv6Address(host)) {
            return fail(what + " has " + quoted(host) + " in brackets, which is not an IPv6 address.");
        }
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail(what + " has text after \"]\" that is not \":port\".");
            port = after.substr(1);
            hasPort = true;
        }
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        if (rest.find(':', colon + 1) == std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            hasPort = true;
        } else if (!isIpv6Address(rest)) {
            return fail(what + " has a colon in the name " + quoted(rest) +
                        ", which is not an IPv6 address. Write a port as host:port and an IPv6 address with a port "
                        "as [address]:port.");
        }
    }
    if (host.empty()) return fail(what + " names no host.");
    destination.host = std::string(host);
    if (hasPort) {
        auto parsedPort = parsePort(port, what);
        if (!parsedPort) return std::unexpected(parsedPort.error());
        destination.port = *parsedPort;
    }
    return destination;
}

std::string Destination::address() const { return hostPortText(host, port); }

std::string hostPortText(std::string_view host, std::uint16_t port) {
    const bool bracketed = host.find(':') != std::string_view::npos;
    std::string text;
    if (bracketed) text += '[';
    text += host;
    if (bracketed) text += ']';
    text += ':';
    text += std::to_string(port);
    return text;
}

}  // namespace common
