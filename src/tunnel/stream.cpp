/*
 * Puts TCP connections and SSH channels behind one Stream interface, and local and server-side
 * listeners behind one Listener interface, so forwarding code need not know which kind it holds.
 * The adapters are private to this translation unit and are reached through the four factory
 * functions at the end. Each listener adapter passes what it accepts through the matching factory,
 * so its callers get a Stream as well. Calls go straight to the wrapped object, with no buffering
 * or locking added here.
 */
#include "tunnel/stream.h"

namespace tunnel {

namespace {

class TcpStream final : public Stream {
public:
    explicit TcpStream(std::unique_ptr<platform::TcpConnection> connection) : connection_(std::move(connection)) {}
    common::Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return connection_->read(buffer); }
    common::Result<void> write(std::span<const std::uint8_t> data) override { return connection_->write(data); }
    void close() override { connection_->close(); }
    bool peerGone() override { return connection_->peerGone(); }

private:
    std::unique_ptr<platform::TcpConnection> connection_;
};

class SshStream final : public Stream {
public:
    explicit SshStream(std::shared_ptr<ssh::Stream> channel) : channel_(std::move(channel)) {}
    // The channel is shared, so letting go of this pointer need not end it; closing here does so
    // even while another holder remains. After an explicit close() this is a second close, which
    // Stream allows.
    ~SshStream() override { channel_->close(); }
    common::Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return channel_->read(buffer); }
    common::Result<void> write(std::span<const std::uint8_t> data) override { return channel_->write(data); }
    void close() override { channel_->close(); }
    bool peerGone() override { return channel_->ended(); }

private:
    std::shared_ptr<ssh::Stream> channel_;
};

class TcpListenerAdapter final : public Listener {
public:
    explicit TcpListenerAdapter(std::unique_ptr<platform::TcpListener> listener) : listener_(std::move(listener)) {}
    common::Result<std::unique_ptr<Stream>> accept() override {
        auto accepted = listener_->accept();
        // The two results carry different value types, so the error is moved across by hand,
        // unchanged; no Stream is made on failure.
        if (!accepted) return std::unexpected(accepted.error());
        return tcpStream(std::move(*accepted));
    }
    common::Result<void> close() override {
        // The TCP listener's close yields no result to pass on, so this reports success every
        // time, unlike the remote adapter, which returns the server listener's own result.
        listener_->close();
        return {};
    }

private:
    std::unique_ptr<platform::TcpListener> listener_;
};

class RemoteListenerAdapter final : public Listener {
public:
    explicit RemoteListenerAdapter(std::shared_ptr<ssh::RemoteListener> listener) : listener_(std::move(listener)) {}
    common::Result<std::unique_ptr<Stream>> accept() override {
        auto accepted = listener_->accept();
        if (!accepted) return std::unexpected(accepted.error());
        return sshStream(std::move(*accepted));
    }
    common::Result<void> close() override { return listener_->close(); }

private:
    std::shared_ptr<ssh::RemoteListener> listener_;
};

}  // namespace

std::unique_ptr<Stream> tcpStream(std::unique_ptr<platform::TcpConnection> connection) {
    return std::make_unique<TcpStream>(std::move(connection));
}

std::unique_ptr<Stream> sshStream(std::shared_ptr<ssh::Stream> channel) {
    return std::make_unique<SshStream>(std::move(channel));
}

std::unique_ptr<Listener> tcpListener(std::unique_ptr<platform::TcpListener> listener) {
    return std::make_unique<TcpListenerAdapter>(std::move(listener));
}

std::unique_ptr<Listener> remoteListener(std::shared_ptr<ssh::RemoteListener> listener) {
    return std::make_unique<RemoteListenerAdapter>(std::move(listener));
}

}  // namespace tunnel
