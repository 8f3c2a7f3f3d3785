#include "ssh/connection/remote_listener.h"

#include "ssh/connection/channel.h"
#include "ssh/connection/mux.h"

namespace ssh::connection {

namespace {
// Stopping a tunnel must not hang on a server that stopped answering.
constexpr std::chrono::seconds cancelAnswerLimit{5};
}  // namespace

RemoteListener::RemoteListener(std::shared_ptr<Mux> mux, std::string key, wire::Bytes requestData)
    : mux_(std::move(mux)), key_(std::move(key)), requestData_(std::move(requestData)) {}

bool RemoteListener::offer(std::shared_ptr<Channel> channel, std::uint32_t remoteId, std::uint32_t window,
                           std::uint32_t maxPacket) {
    std::lock_guard lock(mutex_);
    if (closed_ || lost_) return false;
    incoming_.push_back(Incoming{std::move(channel), remoteId, window, maxPacket});
    changed_.notify_all();
    return true;
}

void RemoteListener::connectionLost() {
    std::lock_guard lock(mutex_);
    lost_ = true;
    incoming_.clear();
    changed_.notify_all();
}

common::Result<std::shared_ptr<Channel>> RemoteListener::accept() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !incoming_.empty() || closed_ || lost_; });
    if (closed_ || lost_) return common::fail("EOF");
    Incoming next = std::move(incoming_.front());
    incoming_.pop_front();
    lock.unlock();
    next.channel->opened(next.remoteId, next.window, next.maxPacket);
    if (auto confirmed = mux_->confirm(*next.channel, next.remoteId); !confirmed) {
        mux_->forget(next.channel->localId());
        return std::unexpected(confirmed.error());
    }
    return next.channel;
}

common::Result<void> RemoteListener::close() {
    std::deque<Incoming> unaccepted;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return {};
        closed_ = true;
        unaccepted.swap(incoming_);
        changed_.notify_all();
    }
    mux_->removeForward(key_);
    for (const auto& pending : unaccepted) {
        mux_->forget(pending.channel->localId());
        mux_->refuse(pending.remoteId, 1, "no forward for address");
    }
    auto reply = mux_->request("cancel-tcpip-forward", true, requestData_,
                               std::chrono::steady_clock::now() + cancelAnswerLimit);
    if (!reply) return std::unexpected(reply.error());
    if (!reply->accepted) return common::fail("ssh: cancel-tcpip-forward request denied by peer");
    return {};
}

}  // namespace ssh::connection
