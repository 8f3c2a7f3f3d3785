#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "platform/tcp.h"

namespace apptest {

// A stand-in for a server that goes away and comes back: it listens on port
// 22 of a loopback address of its own and relays each connection to the real
// server. While down, every relayed connection is cut and each new one is
// closed as soon as it is accepted.
class Relay {
public:
    // On the first of 127.0.0.201 ... 127.0.0.220 whose port 22 is free.
    static common::Result<std::unique_ptr<Relay>> start(std::string target);
    ~Relay();

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    const std::string& host() const { return host_; }
    void down();
    void up() {
        std::lock_guard lock(mutex_);
        down_ = false;
    }

private:
    Relay(std::string host, std::string target, std::unique_ptr<platform::TcpListener> listener);
    void serve();

    const std::string host_;
    const std::string target_;
    std::unique_ptr<platform::TcpListener> listener_;
    std::mutex mutex_;  // guards the members below
    bool down_ = false;
    std::vector<std::shared_ptr<platform::TcpConnection>> open_;
    std::vector<std::jthread> pumps_;
    std::jthread acceptor_;  // last: it starts once the members above exist
};

}  // namespace apptest
