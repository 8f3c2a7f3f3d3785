/*
 * Keeps pieces in a deque in the order they were pushed and writes the due ones to a socket, many
 * per system call. Only the front is tested for being due, so due times must not decrease from one
 * push to the next, or a piece would wait behind a later one.
 */
#include "relay/delay_line.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace relay {

namespace {

// Has to stay within the system's limit on buffers per sendmsg, which is 1024 on Linux.
constexpr std::size_t gatheredPieces = 64;

}  // namespace

void DelayLine::push(std::unique_ptr<char[]> bytes, std::size_t size, Clock::time_point due) {
    pieces_.push_back(Piece{std::move(bytes), size, 0, due});
    heldBytes_ += size;
    peakBytes_ = std::max(peakBytes_, heldBytes_);
}

DelayLine::Delivery DelayLine::deliverDue(int socket, Clock::time_point now) {
    while (!pieces_.empty() && pieces_.front().due <= now) {
        iovec gathered[gatheredPieces];
        std::size_t count = 0;
        std::size_t offered = 0;
        for (auto piece = pieces_.begin(); piece != pieces_.end() && piece->due <= now && count < gatheredPieces;
             ++piece, ++count) {
            gathered[count] = iovec{piece->bytes.get() + piece->sent, piece->size - piece->sent};
            offered += piece->size - piece->sent;
        }
        msghdr message{};
        message.msg_iov = gathered;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE.
        const ssize_t written = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Delivery::blocked;
            if (errno == EINTR) continue;
            return Delivery::failed;
        }
        heldBytes_ -= std::size_t(written);
        // A write may end inside a piece: with two pieces of 1000 bytes and 1500 written, the
        // first is popped and the second stays in front with sent at 500.
        for (std::size_t left = std::size_t(written); left > 0;) {
            Piece& front = pieces_.front();
            const std::size_t taken = std::min(left, front.size - front.sent);
            front.sent += taken;
            left -= taken;
            if (front.sent == front.size) pieces_.pop_front();
        }
        // A short write means that the socket's buffer is full, so the caller should wait for
        // POLLOUT.
        if (std::size_t(written) < offered) return Delivery::blocked;
    }
    return Delivery::allDue;
}

}  // namespace relay
