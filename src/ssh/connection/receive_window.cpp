#include "ssh/connection/receive_window.h"

#include <algorithm>
#include <utility>

namespace ssh::connection {

namespace {

// How close to the limit it knew the server's data must come for the server
// to count as waiting for our window: about a packet.
constexpr std::uint64_t closeToTheLimit = 64 * 1024;

// The window adjustments of a round trip are a few dozen at most.
constexpr std::size_t maxLimitsKept = 64;

}  // namespace

ReceiveWindow::ReceiveWindow(std::uint32_t initial, std::uint32_t ceiling, RoundTrip roundTrip,
                             std::function<Clock::time_point()> clock)
    : ceiling_(std::max(ceiling, initial)),
      roundTrip_(std::move(roundTrip)),
      clock_(std::move(clock)),
      size_(initial),
      left_(initial),
      intervalStart_(clock_()) {
    limits_.push_back(Limit{intervalStart_, initial, initial});
}

bool ReceiveWindow::arrive(std::uint32_t length) {
    if (length > left_) return false;
    left_ -= length;
    arrived_ += length;
    // The server has sent all that a limit it knows let it: the window holds
    // the transfer back, if the local side keeps up. The limit is one sent
    // half a round trip ago, not a whole one: the measured round trip holds
    // the server's time to answer, so data past a limit may come sooner, and
    // a limit the server has not seen yet is only harder to reach. One from
    // before the last doubling does not tell.
    const auto roundTrip = roundTrip_();
    if (!roundTrip) return true;
    const Limit known = limitSentBy(clock_() - *roundTrip / 2);
    if (2 * std::uint64_t(known.size) > size_ && arrived_ + closeToTheLimit >= known.upTo) serverWaits_ = true;
    return true;
}

ReceiveWindow::Limit ReceiveWindow::limitSentBy(Clock::time_point when) {
    // Sent in order: the first one after `when` ends the search.
    const auto later = std::find_if(limits_.begin() + 1, limits_.end(), [&](const Limit& l) { return l.sent > when; });
    limits_.erase(limits_.begin(), later - 1);
    return limits_.front();
}

void ReceiveWindow::take(std::uint32_t count) {
    taken_ += count;
    takenInAll_ += count;
    // A server that waits for the window, and a local side that has taken
    // nearly all that arrived: the window doubles at once.
    if (serverWaits_ && arrived_ - takenInAll_ <= size_ / 4) {
        want(2 * std::uint64_t(size_));
        serverWaits_ = false;
    }
    if (const auto roundTrip = roundTrip_()) measure(*roundTrip);
}

std::uint32_t ReceiveWindow::takeAdjustment(const Grant& grant) {
    if (!adjustmentDue()) return 0;
    const std::uint32_t growth = wanted_ > size_ ? std::min(grant(wanted_ - size_), wanted_ - size_) : 0;
    wanted_ = 0;
    const std::uint32_t adjustment = taken_ + growth;
    size_ += growth;
    left_ += adjustment;
    taken_ = 0;
    // Kept for a round trip; a long one must not let them pile up.
    if (limits_.size() == maxLimitsKept) limits_.erase(limits_.begin());
    limits_.push_back(Limit{clock_(), arrived_ + left_, size_});
    return adjustment;
}

void ReceiveWindow::want(std::uint64_t size) {
    wanted_ = std::max(wanted_, std::uint32_t(std::min(size, std::uint64_t(ceiling_))));
}

void ReceiveWindow::measure(Clock::duration roundTrip) {
    const Clock::time_point now = clock_();
    const Clock::duration elapsed = now - intervalStart_;
    if (elapsed < roundTrip || elapsed.count() <= 0) return;
    // What the local side took per round trip over the interval; the window
    // grows to twice that.
    const double perRoundTrip =
        double(takenInAll_ - takenAtIntervalStart_) * double(roundTrip.count()) / double(elapsed.count());
    want(std::uint64_t(2 * perRoundTrip));
    intervalStart_ = now;
    takenAtIntervalStart_ = takenInAll_;
}

}  // namespace ssh::connection
