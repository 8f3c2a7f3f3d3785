/*
 * Relays TCP connections from a loopback address to a real server and can cut them all on demand.
 * One thread accepts clients and dials the target; each relayed pair then gets two pump threads,
 * one per direction. The mutex ties a cut to the setting up of new pairs, so that neither can slip
 * past the other.
 */
#include "relay.h"

#include <chrono>
#include <optional>

namespace apptest {

namespace {

// Copies until either side ends, then cuts both: a drop must reach the
// client whole, not as a half-closed connection.
void pump(platform::TcpConnection& from, platform::TcpConnection& to) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (true) {
        auto got = from.read(buffer);
        if (!got || *got == 0) break;
        if (!to.write(std::span(buffer.data(), *got))) break;
    }
    // The opposite pump works on the same two connections, so closing both is what lets it end
    // too.
    from.close();
    to.close();
}

}  // namespace

common::Result<std::unique_ptr<Relay>> Relay::start(std::string target) {
    std::optional<common::Error> last;
    for (int host = 201; host <= 220; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        auto listener = platform::TcpListener::listen(address + ":22");
        // The target is moved from only on the attempt that returns, so a failed listen leaves it
        // whole for the next address.
        if (listener) return std::unique_ptr<Relay>(new Relay(address, std::move(target), std::move(*listener)));
        last = listener.error();
    }
    return common::fail(common::wrap("relay: listen: ", *last));
}

Relay::Relay(std::string host, std::string target, std::unique_ptr<platform::TcpListener> listener)
    : host_(std::move(host)),
      target_(std::move(target)),
      listener_(std::move(listener)),
      acceptor_([this] { serve(); }) {}

Relay::~Relay() {
    // The order matters: the closed listener ends serve(), after the join no pump can be added,
    // and down() then ends the pumps that are joined last.
    listener_->close();
    acceptor_.join();
    down();
    std::lock_guard lock(mutex_);
    pumps_.clear();  // joins
}

void Relay::down() {
    std::lock_guard lock(mutex_);
    down_ = true;
    for (auto& connection : open_) connection->close();
    open_.clear();
}

void Relay::serve() {
    while (true) {
        auto accepted = listener_->accept();
        if (!accepted) return;
        std::shared_ptr<platform::TcpConnection> client(std::move(*accepted));
        // Dialled before the lock is taken, so that down() need not wait up to 5 s for it.
        auto dialled = platform::TcpConnection::connect(target_, std::chrono::seconds(5));
        if (!dialled) {
            client->close();
            continue;
        }
        std::shared_ptr<platform::TcpConnection> server(std::move(*dialled));
        std::lock_guard lock(mutex_);
        // Checked under the lock that down() takes, so that no connection
        // gets through after it.
        if (down_) {
            client->close();
            server->close();
            continue;
        }
        open_.push_back(client);
        open_.push_back(server);
        // The pumps hold their own shared pointers, so the connections outlive the clearing of the
        // list in down().
        pumps_.emplace_back([client, server] { pump(*client, *server); });
        pumps_.emplace_back([client, server] { pump(*server, *client); });
    }
}

}  // namespace apptest
