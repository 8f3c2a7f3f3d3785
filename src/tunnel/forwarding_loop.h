#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/poller.h"
#include "platform/tcp.h"
#include "ssh/client.h"

namespace tunnel {

// Carries the bytes of all of a tunnel's forwarded connections: the local
// sockets that the SSH session's loop serves in the time it would otherwise
// spend waiting for the server (ssh/session_loop.h says what a turn may and
// may not do). Each connection is a local TCP connection and an SSH channel;
// a turn waits on every local socket and the server's at once, and is woken
// by the channels when data, window or an end arrives. Either side's end,
// once what it sent has been passed on, ends the whole connection.
class ForwardingLoop final : public ssh::LocalSockets {
public:
    // `report` hears of each failure that ended a connection, but not of a
    // connection that this side closed.
    using Report = std::function<void(const common::Error& error, std::string reason)>;
    // `failed` hears, once, that the loop can carry nothing any more (the
    // system refused to wait); every connection has been closed by then.
    using Failed = std::function<void(const common::Error& error)>;

    static common::Result<std::unique_ptr<ForwardingLoop>> create(Report report, Failed failed);
    ~ForwardingLoop();
    ForwardingLoop(const ForwardingLoop&) = delete;
    ForwardingLoop& operator=(const ForwardingLoop&) = delete;

    // Takes over a connection. `ended` runs once both sides are closed;
    // after stop() that is at once. With `openDeadline`, the channel's open
    // is still unanswered: the local side is not read before the answer, and
    // a refusal, or no answer by the deadline, ends the connection with a
    // "dial remote: " report, unless the local side has left meanwhile.
    void add(std::unique_ptr<platform::TcpConnection> local, std::shared_ptr<ssh::Stream> channel,
             std::function<void()> ended, std::optional<std::chrono::steady_clock::time_point> openDeadline = {});
    // Serves the connections until `server` has something to read; once
    // stopped, it returns at once.
    void serveUntilReadable(platform::TcpConnection& server) override;
    // Closes every connection; any thread but the session loop's, any
    // number of times. It waits while that thread serves them: one
    // held in a write to a server that does not read is let go by closing
    // the SSH connection first.
    void stop();

private:
    struct Connection;

    ForwardingLoop(std::unique_ptr<platform::Poller> poller, Report report, Failed failed);
    // Moves new connections in; false once stopped.
    bool takeArrivals();
    // Ends the connections not taken in yet, and every later one as it comes.
    void refuseArrivals();
    // Serves the connections that are due; true when one has more to move at once.
    bool serveDue();
    void endAll();
    // Settles a connection's open once the server has answered it or its
    // deadline has passed; false once the connection has ended.
    bool settleOpen(Connection& connection);
    // How long the next wait may last: until the earliest open deadline.
    std::chrono::milliseconds untilNextDeadline() const;
    // Moves what each side has for the other; false once the connection has ended.
    bool serve(Connection& connection);
    // Whether the server's socket takes more now; when it does not, local
    // data waits in the local sockets until it does, and the connections
    // take turns: one that wrote when the socket filled is served last in
    // the next round, and reads little while it stays full.
    void noteServerRoom();
    // After a write of `connection`'s data to the server.
    void wrote(Connection& connection);
    bool toRemote(Connection& connection, bool& moved);
    bool toLocal(Connection& connection, bool& moved);
    bool fail(Connection& connection, const char* direction, const common::Error& error);
    void end(Connection& connection);

    const std::unique_ptr<platform::Poller> poller_;
    const Report report_;
    const Failed failed_;

    std::mutex arrivalsMutex_;
    std::vector<std::unique_ptr<Connection>> arrivals_;
    bool stopping_ = false;

    // Held while the connections are served, by the reading thread or by stop().
    std::mutex servingMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::vector<platform::PollWatch> watches_;
    std::vector<std::uint8_t> scratch_;
    // The SSH connection's socket while the reading thread serves.
    platform::TcpConnection* server_ = nullptr;
    bool serverRoom_ = true;   // the server's socket takes writes
    bool serverFull_ = false;  // it filled up after our last write to it
    Connection* lastToFill_ = nullptr;
    std::chrono::steady_clock::time_point backlogFollowed_;
};

}  // namespace tunnel
