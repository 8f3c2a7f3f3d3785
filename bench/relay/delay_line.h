#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "relay/bottleneck.h"

namespace relay {

// Bytes on their way along one direction of one connection, each piece with
// the time it reaches the far end, in the order they were read.
class DelayLine {
public:
    enum class Delivery { allDue, blocked, failed };

    void push(std::unique_ptr<char[]> bytes, std::size_t size, Clock::time_point due);
    // Writes every piece that is due at `now` to `socket`: allDue when all of
    // them went, blocked when the socket took no more, failed on an error
    // (then errno tells).
    Delivery deliverDue(int socket, Clock::time_point now);

    bool empty() const { return pieces_.empty(); }
    Clock::time_point nextDue() const { return pieces_.front().due; }
    std::size_t heldBytes() const { return heldBytes_; }
    std::size_t peakBytes() const { return peakBytes_; }

private:
    struct Piece {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
        std::size_t sent;
        Clock::time_point due;
    };

    std::deque<Piece> pieces_;
    std::size_t heldBytes_ = 0;
    std::size_t peakBytes_ = 0;
};

}  // namespace relay
