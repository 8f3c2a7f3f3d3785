/*
 * Models a link of limited rate without storing a queue: one time, freeAt_, says when the last
 * byte accepted so far has left, and the bytes still waiting are the time until then multiplied by
 * the rate. pass moves that time forward, while room and roomFor work back from it. They take the
 * mutex because connections on different threads share one link.
 */
#include "relay/bottleneck.h"

#include <algorithm>
#include <limits>

namespace relay {

namespace {

constexpr std::size_t unlimitedPieceBytes = 256 * 1024;
constexpr std::size_t smallestPieceBytes = 1448;  // about one TCP segment on an Ethernet path
constexpr std::size_t largestPieceBytes = 64 * 1024;

std::size_t pieceBytesFor(double bytesPerSecond) {
    if (bytesPerSecond <= 0) return unlimitedPieceBytes;
    // At 10 MB/s a piece is 10000 bytes; at 1 MB/s it would be 1000 and is raised to 1448.
    return std::clamp(std::size_t(bytesPerSecond / 1000), smallestPieceBytes, largestPieceBytes);
}

}  // namespace

Bottleneck::Bottleneck(double bytesPerSecond, std::size_t queueBytes)
    : bytesPerSecond_(bytesPerSecond),
      pieceBytes_(pieceBytesFor(bytesPerSecond)),
      queueBytes_(std::max(queueBytes, pieceBytes_)) {}

Clock::duration Bottleneck::sendingTime(std::size_t bytes) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(bytes) / bytesPerSecond_));
}

std::size_t Bottleneck::room(Clock::time_point now) {
    if (!limited()) return std::numeric_limits<std::size_t>::max();
    std::lock_guard lock(mutex_);
    if (freeAt_ <= now) return queueBytes_;
    const double waiting = std::chrono::duration<double>(freeAt_ - now).count() * bytesPerSecond_;
    return waiting >= double(queueBytes_) ? 0 : queueBytes_ - std::size_t(waiting);
}

// Needs a limited rate, because sendingTime divides by it. With a 100000-byte queue at 10 MB/s,
// 10000 bytes fit once 90000 are left waiting, 9 ms before freeAt_.
Clock::time_point Bottleneck::roomFor(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes >= queueBytes_) return freeAt_;
    return freeAt_ - sendingTime(queueBytes_ - bytes);
}

Clock::time_point Bottleneck::pass(std::size_t bytes, Clock::time_point now) {
    if (!limited()) return now;
    std::lock_guard lock(mutex_);
    // An idle link starts at now, so unused time in the past is not saved up as extra capacity.
    freeAt_ = std::max(freeAt_, now) + sendingTime(bytes);
    return freeAt_;
}

}  // namespace relay
