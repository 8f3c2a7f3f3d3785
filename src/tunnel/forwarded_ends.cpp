/*
 * Lets one accept loop serve both tunnel directions by wrapping a local TCP listener or a
 * server-side one as a Listener. Each accept fills only the end that arrived and leaves the other
 * null for the caller to supply. Accept errors pass through unchanged.
 */
#include "tunnel/forwarded_ends.h"

namespace tunnel {

namespace {

class TcpListenerAdapter final : public Listener {
public:
    explicit TcpListenerAdapter(std::unique_ptr<platform::TcpListener> listener) : listener_(std::move(listener)) {}
    common::Result<ForwardedEnds> accept() override {
        auto accepted = listener_->accept();
        if (!accepted) return std::unexpected(accepted.error());
        return ForwardedEnds{std::move(*accepted), nullptr};
    }
    common::Result<void> close() override {
        // Success is returned whatever happens here, while the remote adapter hands back its
        // listener's own result.
        listener_->close();
        return {};
    }

private:
    std::unique_ptr<platform::TcpListener> listener_;
};

class RemoteListenerAdapter final : public Listener {
public:
    explicit RemoteListenerAdapter(std::shared_ptr<ssh::RemoteListener> listener) : listener_(std::move(listener)) {}
    common::Result<ForwardedEnds> accept() override {
        auto accepted = listener_->accept();
        if (!accepted) return std::unexpected(accepted.error());
        return ForwardedEnds{nullptr, std::move(*accepted)};
    }
    common::Result<void> close() override { return listener_->close(); }

private:
    std::shared_ptr<ssh::RemoteListener> listener_;
};

}  // namespace

void ForwardedEnds::close() const {
    // Either end may be null, after an accept or because it was moved out, so destroying a
    // moved-from object closes nothing.
    if (local) local->close();
    if (channel) channel->close();
}

std::unique_ptr<Listener> tcpListener(std::unique_ptr<platform::TcpListener> listener) {
    return std::make_unique<TcpListenerAdapter>(std::move(listener));
}

std::unique_ptr<Listener> remoteListener(std::shared_ptr<ssh::RemoteListener> listener) {
    return std::make_unique<RemoteListenerAdapter>(std::move(listener));
}

}  // namespace tunnel
