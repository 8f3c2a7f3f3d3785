#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// The host a forward tunnel reaches when its record names none.
inline constexpr std::string_view defaultForwardHost = "localhost";

// Where the server connects a forward tunnel's connections, as the remote
// box takes it: a bare port, which is localhost's ("5432"), "host:port"
// ("db.internal:5432", "10.0.0.7:80") or an IPv6 address in brackets with
// its port ("[fd00::7]:443"). The host is passed to the server as written,
// which resolves it.
struct ForwardTarget {
    std::string host;  // empty: localhost; an IPv6 address without its brackets
    std::uint16_t port = 0;

    // The refusal quotes `typed` and says what is wrong with it.
    static Result<ForwardTarget> parse(std::string_view typed);

    // "host:port", localhost for no host, an IPv6 address in brackets: what
    // the channel asks the server for and what the key line permits.
    std::string address() const;
};

// Refuses a host that is neither an IPv6 address nor a name of letters,
// digits, "-", "." and "_" (an international name's own characters too):
// sshd would read any other character in the key line's permitopen as part
// of the option's syntax ("\"" ends it, "*" permits every host). `what`
// begins the message.
Result<void> checkForwardHost(std::string_view host, const std::string& what);

}  // namespace common
