#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/poller.h"
#include "platform/tcp.h"
#include "ssh/client.h"
#include "tunnel/socks_request.h"

namespace tunnel {

// The SOCKS reply for a refused or unanswered channel open: sshd refuses a
// connect that failed with reason 2 and the system's text, "Connection
// refused" among them; any other failure to connect (a name that does not
// resolve, a host that does not answer) means the host was not reached.
socks::ReplyCode replyForOpenFailure(const std::optional<ssh::connection::OpenRefusal>& refusal);

// Negotiates SOCKS with a dynamic tunnel's local clients on a thread of its
// own, all of them at once and never waiting on any one: it reads only the
// bytes each request needs, asks for the channel the request names, waits
// for the server's answer, sends the reply, and hands the connection and its
// channel over, or closes a client that failed. What a client sends after
// its request stays unread in its socket for the one it is handed to.
class SocksGate {
public:
    struct Settings {
        // From a client's arrival until its request is complete.
        std::chrono::milliseconds requestTimeout;
        // From the request until the server's answer to its channel.
        std::chrono::milliseconds channelOpenTimeout;
    };
    // Asks for a channel to the request's host and port.
    using Dial = std::function<common::Result<std::shared_ptr<ssh::Stream>>(const socks::ConnectRequest& request)>;
    // Takes a client whose channel is open and who has its reply.
    using HandOver =
        std::function<void(std::unique_ptr<platform::TcpConnection> local, std::shared_ptr<ssh::Stream> channel)>;
    // Hears of each client closed here instead of handed over.
    using Closed = std::function<void()>;

    static common::Result<std::unique_ptr<SocksGate>> create(Settings settings, Dial dial, HandOver handOver,
                                                             Closed closed);
    ~SocksGate();
    SocksGate(const SocksGate&) = delete;
    SocksGate& operator=(const SocksGate&) = delete;

    // Takes a new client; any thread. After stop() it is closed at once.
    void add(std::unique_ptr<platform::TcpConnection> local);
    // Serves the clients until stop(); on the gate's own thread. A failure
    // of the wait itself closes every client and ends it.
    common::Result<void> run();
    // Ends run() and, with it, every client not handed over; any thread, any
    // number of times.
    void stop();

private:
    struct Client;

    SocksGate(Settings settings, std::unique_ptr<platform::Poller> poller, Dial dial, HandOver handOver, Closed closed);
    // Moves new clients in; false once stopped.
    bool takeArrivals();
    // Moves a client on as far as it can go now; false once it has left the gate.
    bool serve(Client& client, std::chrono::steady_clock::time_point now);
    bool read(Client& client, std::chrono::steady_clock::time_point now);
    bool follow(Client& client, socks::Step step, std::chrono::steady_clock::time_point now);
    bool settleOpen(Client& client, std::chrono::steady_clock::time_point now);
    // Sends what is owed to the client; false when the client has gone.
    bool writeOwed(Client& client);
    // The earliest deadline of the clients, as a wait's timeout.
    std::chrono::milliseconds untilNextDeadline(std::chrono::steady_clock::time_point now) const;
    void close(Client& client);
    void closeAll();

    const Settings settings_;
    const std::unique_ptr<platform::Poller> poller_;
    const Dial dial_;
    const HandOver handOver_;
    const Closed closed_;

    std::mutex arrivalsMutex_;
    std::vector<std::unique_ptr<platform::TcpConnection>> arrivals_;
    bool stopping_ = false;

    // The gate's thread alone uses these.
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<platform::PollWatch> watches_;
    std::vector<Client*> watched_;  // the client of each watch
};

}  // namespace tunnel
