/*
 * Hands clicks to blocked receivers through two counters under one mutex: a receiver counts itself
 * in before waiting, and an offer succeeds only while waiters outnumber pending clicks.
 */
#include "common/click_channel.h"

namespace common {

bool ClickChannel::offer() {
    std::lock_guard lock(mutex_);
    // With one receiver waiting, a second offer before it wakes finds 1 <= 1 and fails.
    if (closed_ || waiting_ <= delivered_) return false;
    ++delivered_;
    changed_.notify_one();
    return true;
}

bool ClickChannel::receive() { return receiveUntil(std::chrono::steady_clock::time_point::max()); }

bool ClickChannel::receiveFor(std::chrono::milliseconds maxWait) {
    return receiveUntil(std::chrono::steady_clock::now() + maxWait);
}

bool ClickChannel::receiveUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    ++waiting_;
    const auto ready = [&] { return closed_ || delivered_ > 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        changed_.wait(lock, ready);
    } else {
        changed_.wait_until(lock, deadline, ready);
    }
    --waiting_;
    // Tested ahead of closing or timeout, so a click whose offer returned true is still taken.
    if (delivered_ > 0) {
        --delivered_;
        return true;
    }
    return false;
}

void ClickChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

}  // namespace common
