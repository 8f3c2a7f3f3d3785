#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/error.h"
#include "platform/tcp.h"
#include "ssh/wire/reader.h"

namespace ssh::transport {

// Buffered reads from the connection: whole lines for the version exchange,
// then exact byte counts for packets, without reading past what is asked.
class SocketReader {
public:
    explicit SocketReader(platform::TcpConnection& connection) : connection_(connection) {}

    // The next line without its CR LF (or LF); fails when it grows beyond
    // `maxLength` bytes.
    common::Result<std::string> line(std::size_t maxLength);

    // A view of the next `count` bytes, reading as needed; valid until the
    // next call. Nothing is consumed.
    common::Result<wire::ByteView> ensure(std::size_t count);
    void consume(std::size_t count) { start_ += count; }

    // Runs on the reading thread just before each read from the connection,
    // which may wait: the moment to hand over what was received so far, and
    // the session loop's turn at its local sockets (see ssh/session_loop.h).
    void setBeforeRead(std::function<void()> hook) { beforeRead_ = std::move(hook); }

private:
    common::Result<void> fill(std::size_t count);

    platform::TcpConnection& connection_;
    wire::Bytes buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::function<void()> beforeRead_;
};

}  // namespace ssh::transport
