#pragma once

#include <cstddef>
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

private:
    common::Result<void> fill(std::size_t count);

    platform::TcpConnection& connection_;
    wire::Bytes buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace ssh::transport
