#include "tunnel/socks_gate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <utility>

namespace tunnel {

namespace {

bool namesRefusal(const std::string& description) {
    std::string lower = description;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("refused") != std::string::npos;
}

constexpr std::uint32_t connectFailed = 2;

}  // namespace

socks::ReplyCode replyForOpenFailure(const std::optional<ssh::connection::OpenRefusal>& refusal) {
    if (!refusal || refusal->reason != connectFailed) return socks::ReplyCode::generalFailure;
    return namesRefusal(refusal->description) ? socks::ReplyCode::connectionRefused : socks::ReplyCode::hostUnreachable;
}

struct SocksGate::Client {
    enum class Phase {
        negotiating,   // reading the request, after what is owed has been sent
        awaitingOpen,  // the channel is asked for
        replying,      // sending the success reply, then handed over
        closing,       // sending the failure reply, then closed
    };

    std::unique_ptr<platform::TcpConnection> local;
    Phase phase = Phase::negotiating;
    socks::Negotiation negotiation;
    std::size_t wanted = 0;
    std::vector<std::uint8_t> owed;  // to send before anything else happens
    std::size_t sent = 0;
    socks::Version version = socks::Version::five;
    std::shared_ptr<ssh::Stream> channel;
    // Set by the channel's ready listener, on the connection's reading thread.
    std::shared_ptr<std::atomic<bool>> channelReady = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point deadline;
    bool due = true;  // to be served in the next turn
};

common::Result<std::unique_ptr<SocksGate>> SocksGate::create(Settings settings, Dial dial, HandOver handOver,
                                                             Closed closed) {
    auto poller = platform::Poller::create();
    if (!poller) return std::unexpected(poller.error());
    return std::unique_ptr<SocksGate>(
        new SocksGate(settings, std::move(*poller), std::move(dial), std::move(handOver), std::move(closed)));
}

SocksGate::SocksGate(Settings settings, std::unique_ptr<platform::Poller> poller, Dial dial, HandOver handOver,
                     Closed closed)
    : settings_(settings),
      poller_(std::move(poller)),
      dial_(std::move(dial)),
      handOver_(std::move(handOver)),
      closed_(std::move(closed)) {}

SocksGate::~SocksGate() = default;

void SocksGate::add(std::unique_ptr<platform::TcpConnection> local) {
    {
        std::lock_guard lock(arrivalsMutex_);
        if (!stopping_) {
            arrivals_.push_back(std::move(local));
            poller_->wake();
            return;
        }
    }
    local->close();
    closed_();
}

void SocksGate::stop() {
    std::lock_guard lock(arrivalsMutex_);
    stopping_ = true;
    poller_->wake();
}

bool SocksGate::takeArrivals() {
    std::vector<std::unique_ptr<platform::TcpConnection>> arrived;
    {
        std::lock_guard lock(arrivalsMutex_);
        if (stopping_) return false;
        arrived.swap(arrivals_);
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& local : arrived) {
        auto client = std::make_unique<Client>();
        client->local = std::move(local);
        client->wanted = client->negotiation.start().wanted;
        client->deadline = now + settings_.requestTimeout;
        if (!client->local->setNonBlocking()) {
            close(*client);
            continue;
        }
        clients_.push_back(std::move(client));
    }
    return true;
}

common::Result<void> SocksGate::run() {
    while (true) {
        // Wakes from here on are for what this turn may miss.
        poller_->forgetWakes();
        if (!takeArrivals()) break;
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(clients_, [&](const std::unique_ptr<Client>& client) {
            if (client->channelReady->exchange(false)) client->due = true;
            if (now >= client->deadline) client->due = true;
            if (!client->due) return false;
            client->due = false;
            return !serve(*client, now);
        });

        watches_.clear();
        watched_.clear();
        for (const auto& client : clients_) {
            const bool owing = client->sent < client->owed.size();
            if (client->phase == Client::Phase::awaitingOpen) continue;  // the channel's listener wakes us
            watches_.push_back(platform::PollWatch{client->local.get(), !owing, owing});
            watched_.push_back(client.get());
        }
        if (auto waited = poller_->wait(watches_, untilNextDeadline(std::chrono::steady_clock::now())); !waited) {
            closeAll();
            return std::unexpected(waited.error());
        }
        for (std::size_t i = 0; i < watches_.size(); ++i) {
            if (watches_[i].readable || watches_[i].writable) watched_[i]->due = true;
        }
    }
    closeAll();
    return {};
}

std::chrono::milliseconds SocksGate::untilNextDeadline(std::chrono::steady_clock::time_point now) const {
    if (clients_.empty()) return std::chrono::milliseconds(-1);
    auto earliest = clients_.front()->deadline;
    for (const auto& client : clients_) earliest = std::min(earliest, client->deadline);
    if (earliest <= now) return std::chrono::milliseconds(0);
    // Rounded up, so that the wait does not end just before the deadline.
    return std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now) + std::chrono::milliseconds(1);
}

bool SocksGate::serve(Client& client, std::chrono::steady_clock::time_point now) {
    if (client.phase == Client::Phase::awaitingOpen) return settleOpen(client, now);
    if (!writeOwed(client)) return false;
    if (client.sent < client.owed.size()) {
        if (now < client.deadline) return true;
        close(client);  // a client that takes no reply in time
        return false;
    }
    switch (client.phase) {
        case Client::Phase::closing: close(client); return false;
        case Client::Phase::replying:
            client.channel->setReadyListener({});
            handOver_(std::move(client.local), std::move(client.channel));
            return false;
        default: break;
    }
    if (!read(client, now)) return false;
    // A request just completed or refused moves on at once.
    if (client.phase != Client::Phase::negotiating) return serve(client, now);
    if (now >= client.deadline) {
        close(client);  // a request that never completed
        return false;
    }
    return true;
}

bool SocksGate::read(Client& client, std::chrono::steady_clock::time_point now) {
    // A request is short: a greeting of up to 257 bytes, then up to 262.
    std::array<std::uint8_t, 512> buffer;
    while (client.phase == Client::Phase::negotiating && client.sent == client.owed.size()) {
        const std::size_t wanted = std::min(client.wanted, buffer.size());
        auto got = client.local->readSome(std::span(buffer.data(), wanted));
        if (!got || (*got && **got == 0)) {
            close(client);  // it failed or left before its request was complete
            return false;
        }
        if (!*got) return true;
        if (!follow(client, client.negotiation.feed(std::span(buffer.data(), **got)), now)) return false;
    }
    return true;
}

bool SocksGate::follow(Client& client, socks::Step step, std::chrono::steady_clock::time_point now) {
    if (!step.reply.empty()) {
        client.owed = std::move(step.reply);
        client.sent = 0;
    }
    switch (step.kind) {
        case socks::Step::Kind::reading: client.wanted = step.wanted; break;
        case socks::Step::Kind::refused: client.phase = Client::Phase::closing; break;
        case socks::Step::Kind::request: {
            client.version = step.request->version;
            auto channel = dial_(*step.request);
            if (!channel) {
                client.owed = socks::connectReply(client.version, socks::ReplyCode::generalFailure);
                client.sent = 0;
                client.phase = Client::Phase::closing;
                break;
            }
            client.channel = std::move(*channel);
            client.channel->setReadyListener([ready = client.channelReady, poller = poller_.get()] {
                ready->store(true);
                poller->wake();
            });
            client.phase = Client::Phase::awaitingOpen;
            client.deadline = now + settings_.channelOpenTimeout;
            // The answer may have come before the listener was set.
            return settleOpen(client, now);
        }
    }
    return writeOwed(client);
}

bool SocksGate::settleOpen(Client& client, std::chrono::steady_clock::time_point now) {
    auto answer = client.channel->openAnswer(client.deadline);
    if (!answer) return true;
    client.sent = 0;
    client.deadline = now + settings_.requestTimeout;
    if (*answer) {
        client.owed = socks::connectReply(client.version, socks::ReplyCode::succeeded);
        client.phase = Client::Phase::replying;
    } else {
        client.owed = socks::connectReply(client.version, replyForOpenFailure(client.channel->openRefusal()));
        client.phase = Client::Phase::closing;
        client.channel->setReadyListener({});
        client.channel->close();
        client.channel.reset();
    }
    return serve(client, now);
}

bool SocksGate::writeOwed(Client& client) {
    while (client.sent < client.owed.size()) {
        auto written = client.local->writeSome(std::span(client.owed).subspan(client.sent));
        if (!written) {
            close(client);
            return false;
        }
        if (*written == 0) return true;
        client.sent += *written;
    }
    return true;
}

void SocksGate::close(Client& client) {
    if (client.channel) {
        client.channel->setReadyListener({});
        client.channel->close();
    }
    if (client.local) client.local->close();
    closed_();
}

void SocksGate::closeAll() {
    for (const auto& client : clients_) close(*client);
    clients_.clear();
    std::vector<std::unique_ptr<platform::TcpConnection>> arrived;
    {
        std::lock_guard lock(arrivalsMutex_);
        stopping_ = true;
        arrived.swap(arrivals_);
    }
    for (auto& local : arrived) {
        local->close();
        closed_();
    }
}

}  // namespace tunnel
