/*
 * Serves bytes from the connection out of one buffer, whose unread part lies between start_ and
 * end_. Both line and ensure go through fill, which reads until enough is there and may take in
 * more, left for later calls. Only consume moves past data.
 */
#include "ssh/transport/socket_reader.h"

#include <algorithm>
#include <cstring>

namespace ssh::transport {

namespace {
// Large reads keep the number of system calls low under bulk transfer.
constexpr std::size_t readChunk = 256 * 1024;
}  // namespace

common::Result<void> SocketReader::fill(std::size_t count) {
    if (end_ - start_ >= count) return {};
    // Unread bytes move to the front to make room, so a view handed out earlier no longer holds.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() < std::max(count, readChunk)) buffer_.resize(std::max(count, readChunk));
    while (end_ < count) {
        if (beforeRead_) beforeRead_();
        auto n = connection_.read(std::span(buffer_.data() + end_, buffer_.size() - end_));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return common::fail("EOF");
        end_ += *n;
    }
    return {};
}

common::Result<wire::ByteView> SocketReader::ensure(std::size_t count) {
    if (auto filled = fill(count); !filled) return std::unexpected(filled.error());
    return wire::ByteView(buffer_.data() + start_, count);
}

common::Result<std::string> SocketReader::line(std::size_t maxLength) {
    std::string text;
    while (true) {
        auto next = ensure(1);
        if (!next) return std::unexpected(next.error());
        const char c = char((*next)[0]);
        consume(1);
        if (c == '\n') break;
        // A CR counts towards the limit and the LF does not: with 1024, a line of 1023 characters
        // plus CR LF still passes.
        if (text.size() >= maxLength) return common::fail("ssh: identification line too long");
        text += c;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace ssh::transport
