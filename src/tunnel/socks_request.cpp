#include "tunnel/socks_request.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tunnel::socks {

namespace {

constexpr std::uint8_t noAuthentication = 0x00;
constexpr std::uint8_t noAcceptableMethod = 0xFF;
constexpr std::uint8_t commandConnect = 0x01;
constexpr std::uint8_t addressIpv4 = 0x01;
constexpr std::uint8_t addressName = 0x03;
constexpr std::uint8_t addressIpv6 = 0x04;
constexpr std::uint8_t socks4Granted = 0x5A;
constexpr std::uint8_t socks4Failed = 0x5B;

Step wanting(std::size_t count, std::vector<std::uint8_t> reply = {}) {
    Step step;
    step.kind = Step::Kind::reading;
    step.wanted = count;
    step.reply = std::move(reply);
    return step;
}

// At least `count` bytes must be left in `reader`; nullopt when they are.
std::optional<Step> unlessLeft(const ssh::wire::Reader& reader, std::size_t count) {
    if (reader.remaining() >= count) return std::nullopt;
    return wanting(count - reader.remaining());
}

Step refusal(std::vector<std::uint8_t> reply, std::string error) {
    Step step;
    step.kind = Step::Kind::refused;
    step.reply = std::move(reply);
    step.error = std::move(error);
    return step;
}

Step complete(ConnectRequest request) {
    Step step;
    step.kind = Step::Kind::request;
    step.request = std::move(request);
    return step;
}

std::uint16_t bigEndian16(ssh::wire::ByteView bytes) { return std::uint16_t(bytes[0] << 8 | bytes[1]); }

std::string ipv4Text(ssh::wire::ByteView bytes) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

std::string ipv6Text(ssh::wire::ByteView bytes) {
    std::string text;
    for (std::size_t group = 0; group < 8; ++group) {
        char part[8];
        std::snprintf(part, sizeof part, "%x", unsigned(bigEndian16(bytes.subspan(group * 2, 2))));
        if (group > 0) text += ':';
        text += part;
    }
    return text;
}

// A zero-terminated text of at most Negotiation::maxTerminatedText bytes:
// its length once the zero has come, nullopt while it has not, or
// Negotiation::maxTerminatedText + 1 when it is longer than allowed.
std::optional<std::size_t> terminatedLength(ssh::wire::ByteView rest) {
    const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t(0));
    if (zero != rest.end()) return std::size_t(zero - rest.begin());
    if (rest.size() > Negotiation::maxTerminatedText) return Negotiation::maxTerminatedText + 1;
    return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> connectReply(Version version, ReplyCode code) {
    if (version == Version::four) {
        return {0x00, code == ReplyCode::succeeded ? socks4Granted : socks4Failed, 0, 0, 0, 0, 0, 0};
    }
    return {0x05, std::uint8_t(code), 0x00, addressIpv4, 0, 0, 0, 0, 0, 0};
}

Step Negotiation::start() const { return wanting(1); }

Step Negotiation::feed(ssh::wire::ByteView bytes) {
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    return parse();
}

Step Negotiation::parse() {
    ssh::wire::Reader reader(ssh::wire::ByteView(received_.data(), received_.size()));
    if (auto more = unlessLeft(reader, 1)) return *more;
    const std::uint8_t version = received_[0];
    if (version == 5) return parseFive(reader);
    if (version == 4) return parseFour(reader);
    // No reply: the client speaks no version that has one we could send.
    return refusal({}, "socks: unknown version " + std::to_string(version));
}

Step Negotiation::parseFive(ssh::wire::Reader& reader) {
    // The greeting: version, the number of methods, the methods.
    if (auto more = unlessLeft(reader, 2)) return *more;
    (void)reader.byte();
    const std::uint8_t methodCount = *reader.byte();
    if (methodCount == 0) return refusal({0x05, noAcceptableMethod}, "socks: no authentication method offered");
    if (auto more = unlessLeft(reader, methodCount)) return *more;
    const auto methods = *reader.raw(methodCount);
    if (std::find(methods.begin(), methods.end(), noAuthentication) == methods.end()) {
        return refusal({0x05, noAcceptableMethod}, "socks: no acceptable authentication method");
    }
    std::vector<std::uint8_t> choice;
    if (!std::exchange(methodChosen_, true)) choice = {0x05, noAuthentication};

    // The request: version, command, a reserved byte, the address type.
    if (reader.remaining() < 4) return wanting(4 - reader.remaining(), std::move(choice));
    const std::uint8_t version = *reader.byte();
    const std::uint8_t command = *reader.byte();
    (void)reader.byte();  // reserved; clients are not held to its zero
    const std::uint8_t addressType = *reader.byte();
    if (version != 5) {
        return refusal(connectReply(Version::five, ReplyCode::generalFailure),
                       "socks: request of version " + std::to_string(version));
    }
    // BIND and UDP ASSOCIATE among them: a channel carries one outgoing stream.
    if (command != commandConnect) {
        return refusal(connectReply(Version::five, ReplyCode::commandNotSupported),
                       "socks: command " + std::to_string(command) + " not supported");
    }
    ConnectRequest request;
    request.version = Version::five;
    switch (addressType) {
        case addressIpv4:
            if (auto more = unlessLeft(reader, 4 + 2)) return *more;
            request.host = ipv4Text(*reader.raw(4));
            break;
        case addressIpv6:
            if (auto more = unlessLeft(reader, 16 + 2)) return *more;
            request.host = ipv6Text(*reader.raw(16));
            break;
        case addressName: {
            if (auto more = unlessLeft(reader, 1)) return *more;
            const std::uint8_t length = *reader.byte();
            if (length == 0) {
                return refusal(connectReply(Version::five, ReplyCode::generalFailure), "socks: empty host name");
            }
            if (auto more = unlessLeft(reader, std::size_t(length) + 2)) return *more;
            request.host = ssh::wire::toString(*reader.raw(length));
            break;
        }
        default:
            return refusal(connectReply(Version::five, ReplyCode::addressTypeNotSupported),
                           "socks: address type " + std::to_string(addressType) + " not supported");
    }
    request.port = bigEndian16(*reader.raw(2));
    if (request.port == 0) return refusal(connectReply(Version::five, ReplyCode::generalFailure), "socks: port 0");
    return complete(std::move(request));
}

Step Negotiation::parseFour(ssh::wire::Reader& reader) {
    // Version, command, port, IPv4 address, then the user id up to its zero.
    if (auto more = unlessLeft(reader, 8)) return *more;
    (void)reader.byte();
    const std::uint8_t command = *reader.byte();
    const auto failed = connectReply(Version::four, ReplyCode::generalFailure);
    if (command != commandConnect)
        return refusal(failed, "socks: command " + std::to_string(command) + " not supported");
    ConnectRequest request;
    request.version = Version::four;
    request.port = bigEndian16(*reader.raw(2));
    const auto address = *reader.raw(4);
    if (request.port == 0) return refusal(failed, "socks: port 0");

    const auto userId = terminatedLength(reader.rest());
    if (!userId) return wanting(1);
    if (*userId > maxTerminatedText) return refusal(failed, "socks: user id too long");
    (void)reader.raw(*userId + 1);

    // SOCKS4a: an address 0.0.0.x, x not 0, says that a name follows.
    const bool nameFollows = address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] != 0;
    if (!nameFollows) {
        request.host = ipv4Text(address);
        return complete(std::move(request));
    }
    const auto nameLength = terminatedLength(reader.rest());
    if (!nameLength) return wanting(1);
    if (*nameLength > maxTerminatedText) return refusal(failed, "socks: host name too long");
    if (*nameLength == 0) return refusal(failed, "socks: empty host name");
    request.host = ssh::wire::toString(*reader.raw(*nameLength));
    return complete(std::move(request));
}

}  // namespace tunnel::socks
