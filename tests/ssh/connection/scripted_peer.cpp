#include "scripted_peer.h"

namespace ssh::testing {

void ScriptedPeer::Script::send(wire::Bytes message) {
    std::lock_guard lock(mutex_);
    toClient_.push_back(std::move(message));
    changed_.notify_all();
}

std::optional<wire::Bytes> ScriptedPeer::Script::next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Waits for a message alone: a close does not end the wait early, and messages written before
    // it can still be taken.
    if (!changed_.wait_for(lock, limit, [&] { return !fromClient_.empty(); })) return std::nullopt;
    wire::Bytes message = std::move(fromClient_.front());
    fromClient_.pop_front();
    return message;
}

bool ScriptedPeer::Script::closedWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_; });
}

void ScriptedPeer::Script::hangUp() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

common::Result<wire::Bytes> ScriptedPeer::readMessage() {
    // As the transport does before it waits for the network.
    if (beforeRead_) beforeRead_();
    // Locked after the hook has run, so a hook that writes through this peer does not deadlock.
    std::unique_lock lock(script_.mutex_);
    script_.changed_.wait(lock, [&] { return !script_.toClient_.empty() || script_.closed_; });
    // Tested before the queue, so messages still waiting are dropped once either side has closed.
    if (script_.closed_) return common::fail("EOF");
    wire::Bytes message = std::move(script_.toClient_.front());
    script_.toClient_.pop_front();
    return message;
}

common::Result<void> ScriptedPeer::writeMessage(const packet::Payload& payload) {
    wire::Bytes whole(payload.head.begin(), payload.head.end());
    whole.insert(whole.end(), payload.tail.begin(), payload.tail.end());
    std::lock_guard lock(script_.mutex_);
    if (script_.closed_) return common::fail("EOF");
    script_.fromClient_.push_back(std::move(whole));
    script_.changed_.notify_all();
    return {};
}

common::Result<bool> ScriptedPeer::tryWriteMessages(std::span<const packet::Payload> payloads) {
    for (const packet::Payload& payload : payloads) {
        if (auto written = writeMessage(payload); !written) return std::unexpected(written.error());
    }
    return true;
}

common::Result<void> ScriptedPeer::postMessage(wire::ByteView payload) {
    return writeMessage(packet::Payload(payload));
}

void ScriptedPeer::close() {
    std::lock_guard lock(script_.mutex_);
    script_.closed_ = true;
    script_.changed_.notify_all();
}

}  // namespace ssh::testing
