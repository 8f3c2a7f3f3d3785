#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

namespace relay {

using Clock = std::chrono::steady_clock;

// The narrowest link of one direction of the path, shared by every
// connection that crosses it. It sends bytes one after another at its rate;
// bytes that wait for it form a queue that holds at most `queueBytes`. With
// no rate it sends everything at once and nothing waits.
class Bottleneck {
public:
    // A rate of 0 is no limit.
    Bottleneck(double bytesPerSecond, std::size_t queueBytes);

    // How many bytes may join the queue at `now`.
    std::size_t room(Clock::time_point now);
    // When the queue will have room for `bytes`.
    Clock::time_point roomFor(std::size_t bytes);
    // Queues `bytes` that arrive at `now`; returns when the last of them has
    // left the bottleneck. Connections that race for the last room may
    // overfill the queue by what one of them reads at a time.
    Clock::time_point pass(std::size_t bytes, Clock::time_point now);

    // The most that one read should take in at a time: about a millisecond
    // at the rate, so that what is read leaves the bottleneck as a stream
    // and not in bursts; with no rate, a large read.
    std::size_t pieceBytes() const { return pieceBytes_; }

private:
    bool limited() const { return bytesPerSecond_ > 0; }
    Clock::duration sendingTime(std::size_t bytes) const;

    const double bytesPerSecond_;
    const std::size_t pieceBytes_;
    const std::size_t queueBytes_;  // never less than one piece, or nothing could enter
    std::mutex mutex_;
    Clock::time_point freeAt_;  // when the last byte queued so far has left
};

}  // namespace relay
