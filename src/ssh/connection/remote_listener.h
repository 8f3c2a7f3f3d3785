#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "ssh/wire/reader.h"

namespace ssh::connection {

class Channel;
class Mux;

// A port the server listens on for us ("tcpip-forward"); each connection it
// takes arrives as a "forwarded-tcpip" channel that accept hands out.
class RemoteListener : public std::enable_shared_from_this<RemoteListener> {
public:
    RemoteListener(std::shared_ptr<Mux> mux, std::string key, wire::Bytes requestData);

    // The next forwarded connection; fails at once, and at every later call,
    // once the listener is closed or the connection has ended.
    common::Result<std::shared_ptr<Channel>> accept();
    // Stops handing out connections and cancels the forward on the server.
    // When sending the cancel and its answer take more than a second, the
    // connection is closed instead.
    common::Result<void> close();

    // From the connection's reading thread.
    bool offer(std::shared_ptr<Channel> channel, std::uint32_t remoteId, std::uint32_t window, std::uint32_t maxPacket);
    void connectionLost();

private:
    struct Incoming {
        std::shared_ptr<Channel> channel;
        std::uint32_t remoteId, window, maxPacket;
    };

    const std::shared_ptr<Mux> mux_;
    const std::string key_;
    const wire::Bytes requestData_;  // address and port, as sent with "tcpip-forward"

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Incoming> incoming_;
    bool closed_ = false;
    bool lost_ = false;
};

}  // namespace ssh::connection
