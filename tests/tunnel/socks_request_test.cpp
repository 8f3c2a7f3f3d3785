#include "tunnel/socks_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tunnel/socks_gate.h"

namespace tunnel::socks {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What a negotiation did with `input`: its last step, what it sent, and how
// many bytes it took, fed as the gate feeds it (never more than wanted), at
// most `chunk` bytes at a time.
struct Outcome {
    Step last;
    Bytes sent;
    std::size_t taken = 0;
};

Outcome negotiate(const Bytes& input, std::size_t chunk) {
    Negotiation negotiation;
    Outcome outcome;
    outcome.last = negotiation.start();
    while (outcome.last.kind == Step::Kind::reading && outcome.taken < input.size()) {
        const std::size_t count = std::min({outcome.last.wanted, chunk, input.size() - outcome.taken});
        EXPECT_GT(count, 0u);
        outcome.last = negotiation.feed(ssh::wire::ByteView(input.data() + outcome.taken, count));
        outcome.taken += count;
        outcome.sent = outcome.sent + outcome.last.reply;
    }
    return outcome;
}

const Bytes greeting = {0x05, 0x01, 0x00};
const Bytes chosen = {0x05, 0x00};
const Bytes connect5 = {0x05, 0x01, 0x00};
Bytes reply5(std::uint8_t code) { return {0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0}; }
const Bytes refused4 = {0x00, 0x5B, 0, 0, 0, 0, 0, 0};
const Bytes port80 = {0x00, 0x50};
Bytes name(const std::string& host) { return Bytes{0x03, std::uint8_t(host.size())} + text(host); }

TEST(SocksNegotiation, ReadsGoodRequestsAndRefusesMalformedOnes) {
    struct Case {
        const char* what;
        Bytes input;
        Step::Kind kind;
        Bytes sent;  // every reply, in order
        std::string host = {};
        std::uint16_t port = 0;
        Version version = Version::five;
    };
    const std::string longest(255, 'a');
    Bytes manyMethods = {0x05, 0xFF};
    for (int m = 1; m <= 255; ++m) manyMethods.push_back(std::uint8_t(m == 255 ? 0 : m));
    const Bytes longUserId = Bytes{0x04, 0x01, 0x00, 0x50, 127, 0, 0, 1} + Bytes(300, 'u');
    const Case cases[] = {
        {"IPv4", greeting + connect5 + Bytes{0x01, 10, 0, 0, 7} + port80, Step::Kind::request, chosen, "10.0.0.7", 80},
        {"IPv6",
         greeting + connect5 + Bytes{0x04, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07} +
             Bytes{0x01, 0xBB},
         Step::Kind::request, chosen, "2001:db8:0:0:0:0:0:7", 443},
        {"a name, unresolved", greeting + connect5 + name("db.internal") + Bytes{0x15, 0x38}, Step::Kind::request,
         chosen, "db.internal", 5432},
        {"a name of 255 bytes", greeting + connect5 + name(longest) + port80, Step::Kind::request, chosen, longest, 80},
        {"255 methods, the last one no authentication", manyMethods + connect5 + name("h") + port80,
         Step::Kind::request, chosen, "h", 80},
        {"a greeting with no methods", {0x05, 0x00}, Step::Kind::refused, {0x05, 0xFF}},
        {"no authentication not offered", {0x05, 0x02, 0x01, 0x02}, Step::Kind::refused, {0x05, 0xFF}},
        {"version 6", {0x06, 0x01, 0x00}, Step::Kind::refused, {}},
        {"a request of version 4 after a greeting of 5", greeting + Bytes{0x04, 0x01, 0x00, 0x01}, Step::Kind::refused,
         chosen + reply5(0x01)},
        {"a name of length 0", greeting + connect5 + Bytes{0x03, 0x00}, Step::Kind::refused, chosen + reply5(0x01)},
        {"port 0", greeting + connect5 + Bytes{0x01, 127, 0, 0, 1, 0, 0}, Step::Kind::refused, chosen + reply5(0x01)},
        {"BIND", greeting + Bytes{0x05, 0x02, 0x00, 0x01}, Step::Kind::refused, chosen + reply5(0x07)},
        {"UDP ASSOCIATE", greeting + Bytes{0x05, 0x03, 0x00, 0x01}, Step::Kind::refused, chosen + reply5(0x07)},
        {"an unknown address type", greeting + Bytes{0x05, 0x01, 0x00, 0x02}, Step::Kind::refused,
         chosen + reply5(0x08)},
        {"SOCKS4",
         Bytes{0x04, 0x01, 0x1F, 0x90, 127, 0, 0, 1} + text("me") + Bytes{0},
         Step::Kind::request,
         {},
         "127.0.0.1",
         8080,
         Version::four},
        {"SOCKS4 without a user id",
         Bytes{0x04, 0x01, 0x1F, 0x90, 127, 0, 0, 1, 0},
         Step::Kind::request,
         {},
         "127.0.0.1",
         8080,
         Version::four},
        {"SOCKS4a",
         Bytes{0x04, 0x01, 0x00, 0x50, 0, 0, 0, 1} + text("me") + Bytes{0} + text("db.internal") + Bytes{0},
         Step::Kind::request,
         {},
         "db.internal",
         80,
         Version::four},
        {"SOCKS4 BIND", Bytes{0x04, 0x02, 0x00, 0x50, 127, 0, 0, 1, 0}, Step::Kind::refused, refused4},
        {"SOCKS4 port 0", Bytes{0x04, 0x01, 0x00, 0x00, 127, 0, 0, 1, 0}, Step::Kind::refused, refused4},
        {"SOCKS4 user id without its zero", longUserId, Step::Kind::refused, refused4},
        {"SOCKS4a with an empty name", Bytes{0x04, 0x01, 0x00, 0x50, 0, 0, 0, 1, 0, 0}, Step::Kind::refused, refused4},
        {"SOCKS4a name without its zero", Bytes{0x04, 0x01, 0x00, 0x50, 0, 0, 0, 1, 0} + Bytes(300, 'n'),
         Step::Kind::refused, refused4},
    };
    for (const Case& c : cases) {
        // Whole and in one-byte writes alike.
        for (const std::size_t chunk : {c.input.size(), std::size_t(1)}) {
            SCOPED_TRACE(std::string(c.what) + (chunk == 1 ? ", a byte at a time" : ""));
            const Outcome outcome = negotiate(c.input, chunk);
            ASSERT_EQ(outcome.last.kind, c.kind) << outcome.last.error;
            EXPECT_EQ(outcome.sent, c.sent);
            if (c.kind == Step::Kind::request) {
                // Every byte of the request, and none beyond it.
                EXPECT_EQ(outcome.taken, c.input.size());
                EXPECT_EQ(outcome.last.request->host, c.host);
                EXPECT_EQ(outcome.last.request->port, c.port);
                EXPECT_EQ(outcome.last.request->version, c.version);
            } else {
                EXPECT_FALSE(outcome.last.error.empty());
                // A text without its zero is refused once it is too long, not read on.
                EXPECT_LE(outcome.taken, 8u + 1u + 2 * Negotiation::maxTerminatedText + 1u);
            }
        }
    }
}

TEST(SocksNegotiation, AsksForNothingBeyondTheRequest) {
    // What the client sends right after its request belongs to the server.
    const Bytes request = greeting + connect5 + Bytes{0x01, 127, 0, 0, 1} + port80;
    const Outcome outcome = negotiate(request + text("GET / HTTP/1.0\r\n\r\n"), 4096);
    ASSERT_EQ(outcome.last.kind, Step::Kind::request);
    EXPECT_EQ(outcome.taken, request.size());
}

TEST(SocksNegotiation, AnIncompleteRequestWantsMore) {
    const Outcome outcome = negotiate(greeting + connect5 + Bytes{0x03, 10} + text("db"), 4096);
    ASSERT_EQ(outcome.last.kind, Step::Kind::reading);
    EXPECT_EQ(outcome.last.wanted, 8u + 2u);  // the rest of the name and the port
}

TEST(SocksReplies, FollowTheChannelsOutcome) {
    using ssh::connection::OpenRefusal;
    struct Case {
        const char* what;
        std::optional<OpenRefusal> refusal;
        ReplyCode code;
    };
    // What OpenSSH's sshd says for a refused connect and for a name it cannot resolve.
    const Case cases[] = {
        {"connection refused", OpenRefusal{2, "Connection refused"}, ReplyCode::connectionRefused},
        {"unknown host", OpenRefusal{2, "Name or service not known"}, ReplyCode::hostUnreachable},
        {"no route", OpenRefusal{2, "No route to host"}, ReplyCode::hostUnreachable},
        {"administratively prohibited", OpenRefusal{1, "open failed"}, ReplyCode::generalFailure},
        {"no answer in time", std::nullopt, ReplyCode::generalFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(replyForOpenFailure(c.refusal), c.code);
    }
    EXPECT_EQ(connectReply(Version::five, ReplyCode::succeeded), reply5(0x00));
    EXPECT_EQ(connectReply(Version::four, ReplyCode::succeeded), (Bytes{0x00, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(connectReply(Version::four, ReplyCode::connectionRefused), refused4);
}

}  // namespace
}  // namespace tunnel::socks
