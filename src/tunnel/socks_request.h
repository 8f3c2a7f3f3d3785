#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssh/wire/reader.h"

namespace tunnel::socks {

// The reply codes of SOCKS5 (RFC 1928 6) that this proxy sends.
enum class ReplyCode : std::uint8_t {
    succeeded = 0x00,
    generalFailure = 0x01,
    hostUnreachable = 0x04,
    connectionRefused = 0x05,
    commandNotSupported = 0x07,
    addressTypeNotSupported = 0x08,
};

enum class Version : std::uint8_t { four = 4, five = 5 };

// A CONNECT that a client asked for. `host` is a name as the client sent it,
// unresolved, or an address in text: dotted IPv4, or IPv6 as eight groups.
struct ConnectRequest {
    Version version = Version::five;
    std::string host;
    std::uint16_t port = 0;
};

// The reply to a CONNECT in the client's version: SOCKS5's with the bound
// address 0.0.0.0:0 (all that a channel's open tells of it), or SOCKS4's
// "granted" for `succeeded` and "rejected or failed" for any other code.
std::vector<std::uint8_t> connectReply(Version version, ReplyCode code);

// Where a negotiation stands after the bytes it has been given.
struct Step {
    enum class Kind {
        reading,  // `wanted` more bytes at least, and `reply` (when not empty) to send first
        request,  // `request` is complete; nothing more is to be read
        refused,  // `reply` (possibly empty) to send, then the connection closes; `error` says why
    };
    Kind kind = Kind::reading;
    std::size_t wanted = 0;
    std::vector<std::uint8_t> reply;
    std::optional<ConnectRequest> request;
    std::string error;
};

// A SOCKS4, 4a or SOCKS5 (no authentication, CONNECT) negotiation as the
// server sees it, fed the client's bytes as they come. It asks only for
// bytes the request still needs, so that nothing the client sends after it
// is read here; a user id or a SOCKS4a name, whose length is not sent, is
// asked for a byte at a time and bounded.
class Negotiation {
public:
    // The longest user id and name that SOCKS4 and 4a may send, without their zero.
    static constexpr std::size_t maxTerminatedText = 255;

    // Where the negotiation starts: one byte, the version, is wanted.
    Step start() const;
    // Takes `bytes`, no more than the last step wanted, and says what follows.
    Step feed(ssh::wire::ByteView bytes);

private:
    Step parse();
    Step parseFive(ssh::wire::Reader& reader);
    Step parseFour(ssh::wire::Reader& reader);

    std::vector<std::uint8_t> received_;
    bool methodChosen_ = false;  // SOCKS5: the "no authentication" answer was given
};

}  // namespace tunnel::socks
