#include "ssh/connection/remote_listener.h"

#include <optional>
#include <system_error>

#include "common/alarm.h"
#include "ssh/connection/channel.h"
#include "ssh/connection/mux.h"

namespace ssh::connection {

namespace {

// The cancel is a courtesy to the server; stopping a tunnel must not wait
// long for it. One second covers sending it as well as its answer.
constexpr std::chrono::seconds cancelLimit{1};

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
        // Best effort: the cancel below finds out whether the connection still works.
        (void)mux_->refuse(pending.remoteId, 1, "no forward for address");
    }
    // The connection is closed when the cancel is not answered by the
    // deadline: a send that waits behind a writer stuck on a server that
    // stopped reading, or behind a key exchange it never finishes, ends only
    // when the connection does.
    const auto deadline = std::chrono::steady_clock::now() + cancelLimit;
    std::optional<common::Alarm> bound;
    try {
        bound.emplace(deadline, [mux = mux_] { mux->close(); });
    } catch (const std::system_error&) {
        // Nothing could end a cancel that waits: the connection goes instead.
        mux_->close();
        return common::fail("ssh: connection closed");
    }
    auto reply = mux_->request("cancel-tcpip-forward", true, requestData_, deadline);
    if (!reply) return std::unexpected(reply.error());
    if (!reply->accepted) return common::fail("ssh: cancel-tcpip-forward request denied by peer");
    return {};
}

}  // namespace ssh::connection
