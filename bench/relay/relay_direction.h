#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "relay/bottleneck.h"
#include "relay/delay_line.h"

namespace relay {

// Carries one direction of a relayed connection: reads what the sender
// sends while the bottleneck's queue has room, and writes each piece to the
// receiver once it is due. While the queue is full or the receiver takes no
// more, it stops reading, so that the sender's own socket fills.
class RelayDirection {
public:
    enum class Outcome { ended, failed, stopped };

    // `stopSignal` is readable once the direction must stop.
    RelayDirection(int from, int to, Bottleneck& bottleneck, Clock::duration delay, int stopSignal);

    // Returns `ended` once the sender's end has reached the receiver after
    // all of its data, `failed` when either socket fails, `stopped` when asked.
    Outcome run();

    std::size_t carriedBytes() const { return carriedBytes_; }
    std::size_t peakHeldBytes() const { return line_.peakBytes(); }

private:
    // False when the sender's socket failed.
    bool readSome(Clock::time_point now);
    bool mayRead(Clock::time_point now, bool blocked);
    std::optional<Clock::time_point> wakeUp(bool blocked, bool reading) const;

    const int from_;
    const int to_;
    Bottleneck& bottleneck_;
    const Clock::duration delay_;
    const int stopSignal_;
    DelayLine line_;
    std::unique_ptr<char[]> readBuffer_;
    std::optional<Clock::time_point> endDue_;  // when the sender's end reaches the receiver
    bool senderHungUp_ = false;
    std::size_t carriedBytes_ = 0;
};

}  // namespace relay
