// The connection layer against a server that breaks the protocol, played
// message by message: whatever it sends, the connection either carries on
// unharmed or ends, and its end reaches every channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "scripted_peer.h"
#include "ssh/connection/channel.h"
#include "ssh/connection/mux.h"
#include "ssh/messages.h"
#include "ssh/wire/writer.h"

namespace ssh::testing {
namespace {

using namespace std::chrono_literals;
using connection::Channel;
using connection::Mux;

constexpr std::uint32_t serverChannel = 7;

class HostilePeer : public ::testing::Test {
protected:
    HostilePeer() : mux(std::make_shared<Mux>(std::make_unique<ScriptedPeer>(script))) {
        reader = std::thread([this] { mux->run(); });
    }
    ~HostilePeer() override {
        mux->close();
        reader.join();
    }

    // A channel we opened and the server confirmed, as a forward opens one.
    std::shared_ptr<Channel> openConfirmed() {
        auto opening = std::async(std::launch::async, [this] {
            return mux->openChannel("direct-tcpip", wire::Writer().string("localhost").uint32(80).string("0.0.0.0").uint32(0).bytes());
        });
        auto request = script.next();
        EXPECT_TRUE(request && !request->empty() && (*request)[0] == msg::channelOpen);
        localId = 0;  // the first channel of the connection
        script.send(confirmation());
        auto opened = opening.get();
        EXPECT_TRUE(opened) << opened.error().text();
        return opened ? *opened : nullptr;
    }
    wire::Bytes confirmation() const {
        return wire::Writer(msg::channelOpenConfirmation).uint32(localId).uint32(serverChannel).uint32(1 << 20).uint32(32768).bytes();
    }
    // A round trip through the reading thread: true when the connection
    // still answers. What it wrote before the answer goes to `before`.
    bool stillAnswers(std::vector<wire::Bytes>* before = nullptr) {
        script.send(wire::Writer(msg::globalRequest).string("ping@test").boolean(true).bytes());
        for (int i = 0; i < 10; ++i) {
            auto answer = script.next(2s);
            if (!answer) return false;
            if ((*answer)[0] == msg::requestFailure) return !mux->closed();
            if (before != nullptr) before->push_back(std::move(*answer));
        }
        return false;
    }
    bool endsWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!mux->closed()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    ScriptedPeer::Script script;
    std::shared_ptr<Mux> mux;
    std::thread reader;
    std::uint32_t localId = 0;
};

struct HostileCase {
    const char* name;
    std::function<std::vector<wire::Bytes>(std::uint32_t localId)> messages;
    bool endsTheConnection;
};

void PrintTo(const HostileCase& hostile, std::ostream* out) { *out << hostile.name; }

class HostileMessages : public HostilePeer, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileMessages, EndTheConnectionOrLeaveItWhole) {
    auto channel = openConfirmed();
    ASSERT_TRUE(channel);
    for (auto& message : GetParam().messages(localId)) script.send(std::move(message));
    if (GetParam().endsTheConnection) {
        ASSERT_TRUE(endsWithin(5s));
        // The end reaches the channel: once what arrived before it is read,
        // reads end; writes fail at once.
        std::vector<std::uint8_t> buffer(64 * 1024);
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            auto read = channel->read(buffer);
            ended = !read || *read == 0;
        }
        EXPECT_TRUE(ended);
        EXPECT_FALSE(channel->write(std::vector<std::uint8_t>(10, 1)));
        EXPECT_TRUE(script.closedWithin(5s));
    } else {
        EXPECT_TRUE(stillAnswers());
    }
}

std::vector<wire::Bytes> data(std::uint32_t localId, std::size_t length) {
    return {wire::Writer(msg::channelData).uint32(localId).string(std::vector<std::uint8_t>(length, 'd')).bytes()};
}

const HostileCase hostileCases[] = {
    {"SecondConfirmation",
     [](std::uint32_t id) {
         return std::vector<wire::Bytes>{wire::Writer(msg::channelOpenConfirmation).uint32(id).uint32(8).uint32(1).uint32(1).bytes()};
     },
     true},
    {"OpenFailureForAnOpenChannel",
     [](std::uint32_t id) {
         return std::vector<wire::Bytes>{
             wire::Writer(msg::channelOpenFailure).uint32(id).uint32(2).string("late").string("").bytes()};
     },
     true},
    {"DataBeyondTheMaximumPacket", [](std::uint32_t id) { return data(id, 200 * 1024); }, true},
    {"DataBeyondTheWindow",
     [](std::uint32_t id) {
         std::vector<wire::Bytes> messages;
         for (int i = 0; i < 40; ++i) messages.push_back(data(id, 128 * 1024)[0]);  // 5 MiB, window 4 MiB
         return messages;
     },
     true},
    {"ReplyToARequestNobodySent",
     [](std::uint32_t) { return std::vector<wire::Bytes>{wire::Writer(msg::requestSuccess).bytes()}; }, true},
    {"TruncatedChannelData",
     [](std::uint32_t id) { return std::vector<wire::Bytes>{wire::Writer(msg::channelData).uint32(id).uint32(100).bytes()}; },
     true},
    {"DataForAnUnknownChannel", [](std::uint32_t) { return data(99, 100); }, false},
    {"WindowAdjustOverflow",
     [](std::uint32_t id) {
         return std::vector<wire::Bytes>{wire::Writer(msg::channelWindowAdjust).uint32(id).uint32(0xFFFFFFFFu).bytes(),
                                         wire::Writer(msg::channelWindowAdjust).uint32(id).uint32(0xFFFFFFFFu).bytes()};
     },
     false},
    {"CloseTwice",
     [](std::uint32_t id) {
         return std::vector<wire::Bytes>{wire::Writer(msg::channelClose).uint32(id).bytes(),
                                         wire::Writer(msg::channelClose).uint32(id).bytes()};
     },
     false},
    {"UnknownMessageNumber", [](std::uint32_t) { return std::vector<wire::Bytes>{{200, 1, 2, 3}}; }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileMessages, ::testing::ValuesIn(hostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostilePeer, AClosedTwiceChannelIsAnsweredOnce) {
    auto channel = openConfirmed();
    ASSERT_TRUE(channel);
    script.send(wire::Writer(msg::channelClose).uint32(localId).bytes());
    script.send(wire::Writer(msg::channelClose).uint32(localId).bytes());
    std::vector<wire::Bytes> written;
    ASSERT_TRUE(stillAnswers(&written));
    const auto closes = std::count_if(written.begin(), written.end(), [](const wire::Bytes& m) { return m[0] == msg::channelClose; });
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(channel->write(std::vector<std::uint8_t>(1, 1)));
}

TEST_F(HostilePeer, AWindowAdjustBeyondTheLimitLeavesWritesWorking) {
    auto channel = openConfirmed();
    ASSERT_TRUE(channel);
    script.send(wire::Writer(msg::channelWindowAdjust).uint32(localId).uint32(0xFFFFFFFFu).bytes());
    ASSERT_TRUE(stillAnswers());
    ASSERT_TRUE(channel->write(std::vector<std::uint8_t>(1000, 2)));
    auto sent = script.next();
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)[0], msg::channelData);
}

}  // namespace
}  // namespace ssh::testing
