#pragma once

#include <filesystem>
#include <thread>

namespace config::testing {

// A unix-domain stream socket at `path` that anyone may connect to; it sends
// back what it receives, one connection at a time. Gone when the object goes.
class UnixEchoServer {
public:
    explicit UnixEchoServer(std::filesystem::path path);
    ~UnixEchoServer();
    UnixEchoServer(const UnixEchoServer&) = delete;
    UnixEchoServer& operator=(const UnixEchoServer&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int listener_ = -1;
    int wake_ = -1;  // an eventfd the destructor signals to end the accepting thread
    std::jthread acceptor_;
};

}  // namespace config::testing
