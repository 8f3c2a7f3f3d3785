// Each connection-layer message from the server parsed on its own: well
// formed, short of a field, and with a byte after its last field, which is
// refused exactly where OpenSSH's client refuses it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ssh/connection/messages.h"
#include "ssh/messages.h"
#include "ssh/wire/writer.h"

namespace ssh::testing {
namespace {

namespace inbound = connection::inbound;

// One row of the table behind the parameterised tests. The rows must hold a message that ends with
// its last required byte, because one test cuts bytes off the end and another appends one.
struct MessageCase {
    const char* name;
    wire::Bytes wellFormed;
    std::function<bool(wire::ByteView)> parses;
    // The expected outcome when a single zero byte follows the last field.
    bool trailingBytesAccepted;
};

void PrintTo(const MessageCase& message, std::ostream* out) { *out << message.name; }

// The parsers return different result types. Taking the parser as a template argument and reducing
// its result to success or failure gives them all one signature, so they fit the same field of
// MessageCase.
template <auto parse>
bool parses(wire::ByteView message) {
    return parse(message).has_value();
}

// Eof, close, success and failure differ in their type byte alone. Channel 3 gives five bytes: the
// type, then 0 0 0 3.
wire::Bytes channelSignal(std::uint8_t type) { return wire::Writer(type).uint32(3).bytes(); }

const MessageCase messageCases[] = {
    {"GlobalRequest", wire::Writer(msg::globalRequest).string("keepalive@openssh.com").boolean(true).bytes(),
     parses<inbound::parseGlobalRequest>, true},
    {"ChannelOpen", wire::Writer(msg::channelOpen).string("session").uint32(1).uint32(2).uint32(3).bytes(),
     parses<inbound::parseChannelOpen>, true},
    {"ChannelOpenConfirmation",
     wire::Writer(msg::channelOpenConfirmation).uint32(3).uint32(7).uint32(1 << 20).uint32(32768).bytes(),
     parses<inbound::parseChannelOpenConfirmation>, false},
    {"ChannelOpenFailure",
     wire::Writer(msg::channelOpenFailure).uint32(3).uint32(2).string("connect failed").string("en").bytes(),
     parses<inbound::parseChannelOpenFailure>, false},
    {"ChannelWindowAdjust", wire::Writer(msg::channelWindowAdjust).uint32(3).uint32(4096).bytes(),
     parses<inbound::parseChannelWindowAdjust>, false},
    {"ChannelData", wire::Writer(msg::channelData).uint32(3).string("payload").bytes(),
     parses<inbound::parseChannelData>, false},
    {"ChannelExtendedData", wire::Writer(msg::channelExtendedData).uint32(3).uint32(1).string("stderr").bytes(),
     parses<inbound::parseChannelExtendedData>, true},
    {"ChannelEof", channelSignal(msg::channelEof), parses<inbound::parseChannelSignal>, false},
    {"ChannelClose", channelSignal(msg::channelClose), parses<inbound::parseChannelSignal>, false},
    {"ChannelSuccess", channelSignal(msg::channelSuccess), parses<inbound::parseChannelSignal>, false},
    {"ChannelFailure", channelSignal(msg::channelFailure), parses<inbound::parseChannelSignal>, false},
    {"ChannelRequest",
     wire::Writer(msg::channelRequest).uint32(3).string("keepalive@openssh.com").boolean(true).bytes(),
     parses<inbound::parseChannelRequest>, true},
};

class ConnectionMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ConnectionMessages, ParseWhenWellFormed) { EXPECT_TRUE(GetParam().parses(GetParam().wellFormed)); }

TEST_P(ConnectionMessages, AreRefusedShortOfAnyByte) {
    const wire::Bytes& whole = GetParam().wellFormed;
    // Starts at the empty message and stops one byte short of the whole, so a five-byte signal is
    // tried at lengths 0 to 4. This holds for messages that tolerate trailing bytes too, since the
    // last byte cut still belongs to a required field.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(GetParam().parses(wire::ByteView(whole).first(length)));
    }
}

TEST_P(ConnectionMessages, TakeTrailingBytesOnlyWhereOpenSshDoes) {
    wire::Bytes longer = GetParam().wellFormed;
    longer.push_back(0);
    EXPECT_EQ(GetParam().parses(longer), GetParam().trailingBytesAccepted);
}

// The row's name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionMessages, ::testing::ValuesIn(messageCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(ConnectionMessages, ChannelDataIsAViewOfItsBytes) {
    // Kept in a named variable because the parsed data points into it.
    const wire::Bytes message = wire::Writer(msg::channelData).uint32(3).string("payload").bytes();
    auto data = inbound::parseChannelData(message);
    ASSERT_TRUE(data) << data.error().text();
    EXPECT_EQ(data->localId, 3u);
    EXPECT_EQ(wire::toString(data->data), "payload");
    // Comparing addresses, not contents, shows that nothing was copied. The message has 16 bytes:
    // type 1, channel 4, length 4, payload 7; the view covers offsets 9 to 16 and so ends where
    // the message does.
    EXPECT_EQ(data->data.data() + data->data.size(), message.data() + message.size());
}

TEST(ConnectionMessages, AForwardedTcpipOpenIsReadToItsEnd) {
    // Written without a type byte: this parser gets just the part of a channel open that depends
    // on the channel type.
    const wire::Bytes typeSpecific =
        wire::Writer().string("localhost").uint32(8080).string("10.0.0.1").uint32(5).bytes();
    auto forwarded = inbound::parseForwardedTcpip(typeSpecific);
    ASSERT_TRUE(forwarded) << forwarded.error().text();
    EXPECT_EQ(forwarded->address, "localhost");
    EXPECT_EQ(forwarded->port, 8080u);

    wire::Bytes longer = typeSpecific;
    longer.push_back(0);
    EXPECT_FALSE(inbound::parseForwardedTcpip(longer));
    // Dropping one byte leaves the final uint32 with three, so the last field is checked even
    // though its value is not compared above.
    EXPECT_FALSE(inbound::parseForwardedTcpip(wire::ByteView(typeSpecific).first(typeSpecific.size() - 1)));
}

TEST(ConnectionMessages, AGlobalReplyKeepsWhatFollowsForItsRequest) {
    const wire::Bytes success = wire::Writer(msg::requestSuccess).uint32(2222).bytes();
    auto reply = inbound::parseGlobalReply(success);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_TRUE(reply->accepted);
    // The four bytes of the uint32 come back uninterpreted, since their meaning depends on the
    // request being answered.
    EXPECT_EQ(reply->data.size(), 4u);

    auto refusal = inbound::parseGlobalReply(wire::Writer(msg::requestFailure).bytes());
    ASSERT_TRUE(refusal) << refusal.error().text();
    EXPECT_FALSE(refusal->accepted);
    EXPECT_TRUE(refusal->data.empty());
}

}  // namespace
}  // namespace ssh::testing
