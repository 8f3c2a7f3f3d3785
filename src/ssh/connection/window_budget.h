#pragma once

#include <cstdint>
#include <mutex>

namespace ssh::connection {

// The most a channel lets the server send ahead of what we have read, and the
// least. Data nobody has read yet stays in memory, so a window is memory the
// server may fill at will.
inline constexpr std::uint32_t largestChannelWindow = 4 * 1024 * 1024;
inline constexpr std::uint32_t smallestChannelWindow = 32 * 1024;

// What all channels of one connection may hold of unread data together.
// 128 MiB: sixteen channels at full speed take half of it, and 2,000 more
// (a thousand forwarded connections each way) still find a small window in
// the other half.
inline constexpr std::uint64_t sessionWindowBudget = 128ull * 1024 * 1024;

// Hands out channel windows from a connection's budget: half of it in the
// largest windows, so that bulk transfers run at full speed, the other half
// in the smallest, so that many channels still get one. A window is given
// back when its channel goes. Any thread.
class WindowBudget {
public:
    explicit WindowBudget(std::uint64_t total = sessionWindowBudget)
        : largeSlots_(total / 2 / largestChannelWindow), smallSlots_(total / 2 / smallestChannelWindow) {}

    // A window for a new channel: the largest while one is free, then the
    // smallest; 0 when none of either is left.
    std::uint32_t take() {
        std::lock_guard lock(mutex_);
        if (largeInUse_ < largeSlots_) {
            ++largeInUse_;
            return largestChannelWindow;
        }
        if (smallInUse_ < smallSlots_) {
            ++smallInUse_;
            return smallestChannelWindow;
        }
        return 0;
    }
    void putBack(std::uint32_t window) {
        std::lock_guard lock(mutex_);
        if (window == largestChannelWindow)
            --largeInUse_;
        else if (window == smallestChannelWindow)
            --smallInUse_;
    }

private:
    const std::uint64_t largeSlots_;
    const std::uint64_t smallSlots_;
    std::mutex mutex_;
    std::uint64_t largeInUse_ = 0;
    std::uint64_t smallInUse_ = 0;
};

}  // namespace ssh::connection
