#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ssh/auth/userauth.h"
#include "ssh/connection/channel.h"
#include "ssh/connection/mux.h"
#include "ssh/connection/remote_listener.h"
#include "ssh/host_key_update.h"
#include "ssh/session_loop.h"
#include "ssh/transport/transport.h"

namespace ssh {

using Stream = connection::Channel;
using RemoteListener = connection::RemoteListener;
using GlobalReply = connection::GlobalReply;

struct ClientConfig {
    std::string user;
    auth::SignersCallback signers;
    transport::HostKeyCheck hostKeyCheck;
    // The host keys recorded for the server: their algorithms lead the
    // offer, so that a server that has added a key of a type we prefer
    // still presents the one we know, and only its other keys are learned.
    std::vector<keys::PublicKey> recordedHostKeys;
    // Given the server's further host keys once it has proved that it holds
    // them (see host_key_update.h), on the session loop's thread; it must not
    // wait long. Without it the server's list is ignored.
    HostKeysProven hostKeysProven;
    // Resolving the name and opening the TCP connection.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // The SSH handshake and the authentication that follow.
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(30)};
    transport::RekeyLimits rekey;
    // Served by the session loop whenever it would wait for the server
    // (see session_loop.h); outlives the client.
    LocalSockets* localSockets = nullptr;
};

// An authenticated SSH-2 client connection.
class Client {
public:
    // Connects to "host:port". Errors before the TCP connection is open are the
    // connect error itself; every later one reads "ssh: handshake failed: " + cause.
    static common::Result<std::unique_ptr<Client>> connect(std::string_view address, ClientConfig config);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A global request; a negative answer is not an error. With want-reply,
    // the answer is awaited until `deadline` when one is given.
    common::Result<GlobalReply> sendRequest(std::string_view name, bool wantReply, wire::ByteView payload = {},
                                            std::optional<std::chrono::steady_clock::time_point> deadline = {});
    // A "direct-tcpip" stream to "host:port" as the server resolves it. The
    // server's answer is awaited at most `limit`, and no longer once
    // `givenUp` (when given) says that the stream is not wanted any more.
    common::Result<std::shared_ptr<Stream>> dial(std::string_view address,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10),
                                                 const std::function<bool()>& givenUp = {});
    // The same stream, returned as soon as it is asked for; the server's
    // answer comes later (Stream::openAnswer).
    common::Result<std::shared_ptr<Stream>> requestDial(std::string_view address);
    // The same to `host` sent exactly as given: a name with any bytes a
    // SOCKS client may send, which "host:port" could not carry.
    common::Result<std::shared_ptr<Stream>> requestDial(std::string_view host, std::uint16_t port);
    // Called once with the first cause when the connection ends, at once
    // when it already has; on the thread that ends it, so it must not wait.
    void onEnd(std::function<void(const common::Error&)> callback) { mux_->onEnd(std::move(callback)); }
    // The server listens on "host:port" ("tcpip-forward", the host sent as written).
    common::Result<std::shared_ptr<RemoteListener>> listen(std::string_view address);

    // Closes the TCP connection without a disconnect message. Idempotent.
    void close();

private:
    explicit Client(std::shared_ptr<connection::Mux> mux);

    std::shared_ptr<connection::Mux> mux_;
    std::unique_ptr<SessionLoop> loop_;
};

}  // namespace ssh
