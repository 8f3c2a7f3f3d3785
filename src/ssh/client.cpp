#include "ssh/client.h"

#include "common/alarm.h"
#include "platform/address.h"
#include "platform/tcp.h"
#include "ssh/wire/writer.h"

namespace ssh {

namespace {

common::Error handshakeFailure(common::Alarm& watchdog, const common::Error& cause) {
    if (!watchdog.dismiss()) return common::Error("ssh: handshake failed: ssh: handshake timed out");
    return common::wrap("ssh: handshake failed: ", cause);
}

}  // namespace

Client::Client(std::shared_ptr<connection::Mux> mux) : mux_(std::move(mux)) {}

Client::~Client() {
    // The connection is closed before the loop is destroyed, while mux_ is still held.
    close();
    loop_.reset();
}

common::Result<std::unique_ptr<Client>> Client::connect(std::string_view address, ClientConfig config) {
    auto tcp = platform::TcpConnection::connect(address, config.connectTimeout);
    if (!tcp) return std::unexpected(tcp.error());
    std::shared_ptr<platform::TcpConnection> connection(std::move(*tcp));

    // Closes the connection when the handshake and login take too long, which
    // makes the blocked read fail.
    common::Alarm watchdog(std::chrono::steady_clock::now() + config.handshakeTimeout,
                           [connection] { connection->close(); });
    std::vector<std::string> recordedKeyTypes;
    for (const auto& key : config.recordedHostKeys) recordedKeyTypes.push_back(key.algorithm());
    auto transport = transport::Transport::handshake(connection, std::string(address), config.hostKeyCheck,
                                                     config.rekey, std::move(recordedKeyTypes));
    if (!transport) return common::fail(handshakeFailure(watchdog, transport.error()));
    if (auto authenticated = auth::authenticate(**transport, config.user, config.signers); !authenticated) {
        return common::fail(handshakeFailure(watchdog, authenticated.error()));
    }
    if (!watchdog.dismiss()) return common::fail("ssh: handshake failed: ssh: handshake timed out");

    std::shared_ptr<HostKeyUpdate> hostKeyUpdate;
    if (config.hostKeysProven) {
        auto verified = keys::PublicKey::fromWire((*transport)->hostKey());
        if (!verified) return common::fail(common::wrap("ssh: handshake failed: ", verified.error()));
        hostKeyUpdate = std::make_shared<HostKeyUpdate>(
            (*transport)->sessionId(), std::move(*verified), (*transport)->hostKeyAlgorithm(),
            std::move(config.recordedHostKeys), std::move(config.hostKeysProven));
    }
    auto mux = std::make_shared<connection::Mux>(std::move(*transport));
    if (hostKeyUpdate) HostKeyUpdate::attach(*mux, hostKeyUpdate);
    std::unique_ptr<Client> client(new Client(mux));
    auto loop = SessionLoop::start(mux, connection, config.localSockets);
    if (!loop) return std::unexpected(loop.error());
    client->loop_ = std::move(*loop);
    return client;
}

void Client::close() { mux_->close(); }

common::Result<GlobalReply> Client::sendRequest(std::string_view name, bool wantReply, wire::ByteView payload,
                                                std::optional<std::chrono::steady_clock::time_point> deadline) {
    return mux_->request(name, wantReply, payload, deadline);
}

namespace {

common::Result<std::pair<std::string, std::uint32_t>> hostAndPort(std::string_view address) {
    auto split = platform::splitHostPort(address);
    if (!split) return std::unexpected(split.error());
    std::uint32_t port = 0;
    for (char c : split->port) {
        // Testing the range before each multiplication keeps port at 655359 or less (65535 * 10 +
        // 9), so 32 bits cannot overflow however many digits follow.
        if (c < '0' || c > '9' || port > 65535) return common::fail("ssh: invalid port in " + std::string(address));
        port = port * 10 + std::uint32_t(c - '0');
    }
    // The loop tests the value before it adds a digit, so "70000" passes through it and is caught
    // only here.
    if (port > 65535) return common::fail("ssh: invalid port in " + std::string(address));
    return std::pair{split->host, port};
}

// What a "direct-tcpip" open carries after the channel's own fields.
common::Result<wire::Bytes> directTcpipExtra(std::string_view address) {
    auto target = hostAndPort(address);
    if (!target) return std::unexpected(target.error());
    wire::Writer extra;
    // The last two fields are the originator's address and port, for which fixed placeholders are
    // sent.
    extra.string(target->first).uint32(target->second).string("0.0.0.0").uint32(0);
    return extra.bytes();
}

}  // namespace

common::Result<std::shared_ptr<Stream>> Client::dial(std::string_view address, std::chrono::milliseconds limit,
                                                     const std::function<bool()>& givenUp) {
    auto extra = directTcpipExtra(address);
    if (!extra) return std::unexpected(extra.error());
    // The relative limit becomes a fixed point in time here, so waiting in several steps does not
    // extend it.
    return mux_->openChannel("direct-tcpip", *extra, std::chrono::steady_clock::now() + limit, givenUp);
}

common::Result<std::shared_ptr<Stream>> Client::requestDial(std::string_view address) {
    auto extra = directTcpipExtra(address);
    if (!extra) return std::unexpected(extra.error());
    return mux_->requestChannel("direct-tcpip", *extra);
}

common::Result<std::shared_ptr<Stream>> Client::requestDial(std::string_view host, std::uint16_t port) {
    wire::Writer extra;
    extra.string(host).uint32(port).string("0.0.0.0").uint32(0);
    return mux_->requestChannel("direct-tcpip", extra.bytes());
}

common::Result<std::shared_ptr<RemoteListener>> Client::listen(std::string_view address) {
    auto target = hostAndPort(address);
    if (!target) return std::unexpected(target.error());
    wire::Writer data;
    data.string(target->first).uint32(target->second);
    // A host with colons needs brackets to keep the port apart: "::1" and 8080 give the key
    // "[::1]:8080". The brackets are for the key alone; the request carries the host without them.
    const std::string host = target->first.find(':') != std::string::npos ? "[" + target->first + "]" : target->first;
    const std::string key = host + ":" + std::to_string(target->second);

    auto listener = std::make_shared<RemoteListener>(mux_, key, data.bytes());
    // Registered before asking, since the server may forward a connection
    // right after its answer.
    mux_->addForward(key, listener);
    auto reply = mux_->request("tcpip-forward", true, data.bytes());
    if (!reply || !reply->accepted) {
        // Both a failed request and a refusal have to undo the registration made above, or the key
        // would stay bound to a listener that nobody receives.
        mux_->removeForward(key);
        if (!reply) return std::unexpected(reply.error());
        return common::fail(common::Error::withCode("ssh: tcpip-forward request denied by peer",
                                                    common::ErrorCode::remoteForwardRefused));
    }
    return listener;
}

}  // namespace ssh
