#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "ssh/transport/message_stream.h"

namespace ssh::testing {

// The server's side of a connection, played message by message by a test:
// what the test sends is what the connection layer reads, and what the
// connection layer writes the test can take and look at.
class ScriptedPeer final : public transport::MessageStream {
public:
    // The test's side.
    class Script {
    public:
        void send(wire::Bytes message);
        // The next message the connection layer wrote; nothing after `limit`.
        std::optional<wire::Bytes> next(std::chrono::milliseconds limit = std::chrono::seconds(5));
        // The connection layer closed its side.
        bool closedWithin(std::chrono::milliseconds limit);
        // The server goes: the connection layer's next read finds the end.
        void hangUp();

    private:
        friend class ScriptedPeer;
        std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<wire::Bytes> toClient_;
        std::deque<wire::Bytes> fromClient_;
        bool closed_ = false;
    };

    explicit ScriptedPeer(Script& script) : script_(script) {}

    common::Result<wire::Bytes> readMessage() override;
    void recycle(wire::Bytes&&) override {}
    void setBeforeRead(std::function<void()> hook) override { beforeRead_ = std::move(hook); }
    common::Result<void> writeMessage(const packet::Payload& payload) override;
    // No key exchange is ever under way here.
    common::Result<bool> tryWriteMessages(std::span<const packet::Payload> payloads) override;
    common::Result<void> postMessage(wire::ByteView payload) override;
    void setKeyExchangeListener(std::function<void()>) override {}
    void close() override;

private:
    Script& script_;
    std::function<void()> beforeRead_;
};

}  // namespace ssh::testing
