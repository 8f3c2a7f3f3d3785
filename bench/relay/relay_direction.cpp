/*
 * Runs one direction as a loop on a single thread: write what is due, decide whether to read,
 * sleep in ppoll until a socket, a time or the stop signal needs attention, then read at most one
 * piece. The bottleneck gives each piece the time it leaves, the delay is added, and the delay
 * line holds the piece until then. The end of the stream is kept as a time too, in endDue_, and is
 * passed on only after the line is empty.
 */
#include "relay/relay_direction.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace relay {

namespace {

// What one direction of one connection may hold on its way: more than any
// path here needs (400 MB/s for 150 ms is 60 MB), and a bound on memory.
constexpr std::size_t heldBytesLimit = 256u << 20;

// A deadline already past gives zero, so ppoll returns at once; 1.5 s becomes 1 second and
// 500000000 nanoseconds.
timespec timeoutUntil(Clock::time_point deadline) {
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)};
}

}  // namespace

RelayDirection::RelayDirection(int from, int to, Bottleneck& bottleneck, Clock::duration delay, int stopSignal)
    : from_(from),
      to_(to),
      bottleneck_(bottleneck),
      delay_(delay),
      stopSignal_(stopSignal),
      readBuffer_(std::make_unique_for_overwrite<char[]>(bottleneck.pieceBytes())) {}

// Waits for room for a whole piece, so that a nearly full queue does not lead to many tiny reads.
bool RelayDirection::mayRead(Clock::time_point now, bool blocked) {
    if (endDue_ || blocked || line_.heldBytes() >= heldBytesLimit) return false;
    return bottleneck_.room(now) >= bottleneck_.pieceBytes();
}

bool RelayDirection::readSome(Clock::time_point now) {
    const std::size_t wanted =
        std::min({bottleneck_.pieceBytes(), bottleneck_.room(now), heldBytesLimit - line_.heldBytes()});
    const ssize_t received = ::recv(from_, readBuffer_.get(), wanted, 0);
    if (received < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    // Zero bytes add no sending time: pass then returns when the bytes already queued have left,
    // or now if none wait.
    const Clock::time_point leaves = bottleneck_.pass(std::size_t(received), now);
    if (received == 0) {
        endDue_ = leaves + delay_;
        return true;
    }
    // The copy has the exact size received, so a short read does not keep a whole piece's buffer
    // in the line.
    auto bytes = std::make_unique_for_overwrite<char[]>(std::size_t(received));
    std::memcpy(bytes.get(), readBuffer_.get(), std::size_t(received));
    line_.push(std::move(bytes), std::size_t(received), leaves + delay_);
    carriedBytes_ += std::size_t(received);
    return true;
}

// Picks the earliest time at which the loop has something to do without a socket event. No value
// means that ppoll sleeps without a timeout, for instance while the receiver is blocked and only
// POLLOUT can help.
std::optional<Clock::time_point> RelayDirection::wakeUp(bool blocked, bool reading) const {
    std::optional<Clock::time_point> at;
    if (!blocked && !line_.empty()) at = line_.nextDue();
    if (endDue_ && line_.empty()) at = *endDue_;
    // At the limit on held bytes no time for room is needed, since reading can resume only after a
    // delivery, and the next due piece already wakes the loop.
    if (!endDue_ && !blocked && !reading && line_.heldBytes() < heldBytesLimit) {
        const auto roomAt = bottleneck_.roomFor(bottleneck_.pieceBytes());
        at = at ? std::min(*at, roomAt) : roomAt;
    }
    return at;
}

RelayDirection::Outcome RelayDirection::run() {
    for (;;) {
        Clock::time_point now = Clock::now();
        const DelayLine::Delivery delivery = line_.deliverDue(to_, now);
        if (delivery == DelayLine::Delivery::failed) return Outcome::failed;
        const bool blocked = delivery == DelayLine::Delivery::blocked;
        if (endDue_ && line_.empty() && *endDue_ <= now) {
            // Closes only the writing side, so the opposite direction can go on using the same
            // socket.
            return ::shutdown(to_, SHUT_WR) == 0 ? Outcome::ended : Outcome::failed;
        }
        const bool reading = mayRead(now, blocked);
        // Not reading, the sender's socket is still watched for a reset.
        // Its hang-up, once seen, is left to the read that follows.
        pollfd watched[] = {
            {reading || !senderHungUp_ ? from_ : -1, short(reading ? POLLIN : 0), 0},
            {to_, short(blocked ? POLLOUT : 0), 0},
            {stopSignal_, POLLIN, 0},
        };
        const auto wakeAt = wakeUp(blocked, reading);
        const timespec timeout = wakeAt ? timeoutUntil(*wakeAt) : timespec{};
        // After EINTR the revents are still the zeros set above, so the loop simply goes round
        // again.
        if (::ppoll(watched, 3, wakeAt ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return Outcome::failed;
        if (watched[2].revents != 0) return Outcome::stopped;
        if (watched[0].revents & POLLERR) return Outcome::failed;
        if ((watched[1].revents & (POLLERR | POLLHUP)) != 0) return Outcome::failed;
        // poll reports a hang-up even when no events are asked for, so a socket still watched
        // would make ppoll return at once, over and over. With this flag set its entry becomes -1,
        // which poll ignores.
        if (!reading && (watched[0].revents & POLLHUP)) senderHungUp_ = true;
        if (reading && watched[0].revents != 0 && !readSome(Clock::now())) return Outcome::failed;
    }
}

}  // namespace relay
