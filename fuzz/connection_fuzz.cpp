// Untrusted server messages against the connection layer (RFC 4254): the
// multiplexer's reading loop, with live state for the messages to hit. The
// first byte sets up the client before the server speaks: bits 0-1 are the
// number of channels we open and whose answer we await (local ids 0-2),
// bit 2 a global request ("tcpip-forward") awaiting its reply. Remote
// forwards for "localhost:8080" and "[::1]:2222" are registered. The rest is
// the server's messages (see records.h), with harness actions in between
// that the client takes on the reading thread:
//   0 removeForward, 1 addForward (argument: which forward),
//   2 a global request without reply, 3 refuse (argument: remote id),
//   4 Mux::close.
// After the last message reads fail with EOF, so the reading loop ends and,
// with it, every wait of the client; then the channels that opened are read
// out, written to and closed.
//
// Waiting calls (openChannel, request with want-reply) run on helper threads,
// each started and seen to have sent its message before the loop runs, so
// every run plays out the same way and leaves no thread behind.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records.h"
#include "ssh/connection/channel.h"
#include "ssh/connection/mux.h"
#include "ssh/connection/remote_listener.h"
#include "ssh/messages.h"
#include "ssh/wire/writer.h"

namespace {

using ssh::connection::Channel;
using ssh::connection::Mux;
using ssh::connection::RemoteListener;
using ssh::wire::Bytes;
using ssh::wire::ByteView;

constexpr std::size_t maxOpens = 3;
const std::array<std::string, 2> forwardKeys = {"localhost:8080", "[::1]:2222"};

// The server played from the fuzz input. Never waits, except for the
// harness to see a helper's message go out.
class FuzzStream final : public ssh::transport::MessageStream {
public:
    explicit FuzzStream(fuzzing::Records records) : records_(records) {}

    // Set once the multiplexer exists, before the loop runs.
    std::function<void(const fuzzing::Record&)> act;

    common::Result<Bytes> readMessage() override {
        if (beforeRead_) beforeRead_();
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return common::fail("EOF");
            }
            auto record = records_.next();
            if (!record) return common::fail("EOF");
            if (record->action) {
                act(*record);
                continue;
            }
            return Bytes(record->message.begin(), record->message.end());
        }
    }
    void recycle(Bytes&&) override {}
    void setBeforeRead(std::function<void()> hook) override { beforeRead_ = std::move(hook); }
    common::Result<void> writeMessage(const ssh::packet::Payload&) override {
        std::lock_guard lock(mutex_);
        if (closed_) return common::fail("EOF");
        ++written_;
        changed_.notify_all();
        return {};
    }
    // No key exchange is ever under way here.
    common::Result<bool> tryWriteMessages(std::span<const ssh::packet::Payload> payloads) override {
        for (const auto& payload : payloads) {
            if (auto written = writeMessage(payload); !written) return std::unexpected(written.error());
        }
        return true;
    }
    common::Result<void> postMessage(ByteView payload) override { return writeMessage(ssh::packet::Payload(payload)); }
    void setKeyExchangeListener(std::function<void()>) override {}
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    // Until `count` messages went out in all (or the stream closed).
    void awaitWritten(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return written_ >= count || closed_; });
    }

private:
    fuzzing::Records records_;
    std::function<void()> beforeRead_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t written_ = 0;
    bool closed_ = false;
};

Bytes forwardRequest(std::size_t which) {
    return which == 0 ? ssh::wire::Writer().string("localhost").uint32(8080).bytes()
                      : ssh::wire::Writer().string("::1").uint32(2222).bytes();
}

// What the client does with a channel once the connection has ended: reads
// what arrived, then finds writing over and closes. Nothing here may wait.
void useAfterEnd(Channel& channel) {
    std::array<std::uint8_t, 4096> buffer;
    for (int i = 0; i < 1000; ++i) {
        auto read = channel.read(buffer);
        if (!read || *read == 0) break;
    }
    const Bytes data(100, 'w');
    if (channel.write(data)) __builtin_trap();  // the connection is gone
    channel.closeWrite();
    channel.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t setup = data[0];
    const std::size_t opens = std::min<std::size_t>(setup & 3, maxOpens);
    const bool awaitReply = setup & 4;

    auto owned = std::make_unique<FuzzStream>(fuzzing::Records(ByteView(data + 1, size - 1)));
    FuzzStream& stream = *owned;
    auto mux = std::make_shared<Mux>(std::move(owned));

    std::array<std::shared_ptr<RemoteListener>, 2> listeners;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        listeners[i] = std::make_shared<RemoteListener>(mux, forwardKeys[i], forwardRequest(i));
        mux->addForward(forwardKeys[i], listeners[i]);
    }
    stream.act = [&](const fuzzing::Record& action) {
        const std::size_t which = action.argument % 2;
        switch (action.code) {
            case 0: mux->removeForward(forwardKeys[which]); break;
            case 1: mux->addForward(forwardKeys[which], listeners[which]); break;
            case 2: (void)mux->request("keepalive@fuzz", false, {}); break;
            case 3: (void)mux->refuse(action.argument, 2, "refused by the fuzz harness"); break;
            case 4: mux->close(); break;
            default: break;
        }
    };

    // The client's waiting calls, each seen to have sent its message before
    // the next starts, so that local ids and the order of requests are fixed.
    std::size_t sent = 0;
    std::vector<std::thread> helpers;
    std::array<std::optional<common::Result<std::shared_ptr<Channel>>>, maxOpens> opened;
    for (std::size_t i = 0; i < opens; ++i) {
        helpers.emplace_back([&, i] {
            // The end of the input ends the wait, long before this deadline.
            opened[i] = mux->openChannel(
                "direct-tcpip",
                ssh::wire::Writer().string("localhost").uint32(80).string("127.0.0.1").uint32(0).bytes(),
                std::chrono::steady_clock::now() + std::chrono::hours(1), {});
        });
        stream.awaitWritten(++sent);
    }
    std::optional<common::Result<ssh::connection::GlobalReply>> reply;
    if (awaitReply) {
        helpers.emplace_back([&] { reply = mux->request("tcpip-forward", true, forwardRequest(0)); });
        stream.awaitWritten(++sent);
    }

    mux->run();
    if (!mux->closed()) __builtin_trap();  // the loop ends with the connection
    for (auto& helper : helpers) helper.join();

    for (auto& result : opened) {
        if (result && *result) useAfterEnd(***result);
    }
    stream.act = nullptr;
    return 0;
}
