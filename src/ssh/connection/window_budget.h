#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace ssh::connection {

// Channel windows. Data nobody has read yet stays in memory, so a window is
// memory the server may fill at will.
//
// A channel starts with the initial window, enough for a quick exchange and
// for a bulk transfer's first round trips, and grows it while its local side
// keeps up (ReceiveWindow). It grows to the ceiling at most: 64 MiB carries
// about 200 MB/s to a server 300 ms away, more than one connection of this
// client moves, and is half of a connection's budget, so two bulk transfers
// still grow side by side. Once half of the budget is in windows, new
// channels get the smallest window.
inline constexpr std::uint32_t initialChannelWindow = 256 * 1024;
inline constexpr std::uint32_t smallestChannelWindow = 32 * 1024;
inline constexpr std::uint32_t channelWindowCeiling = 64 * 1024 * 1024;

// What all channels of one connection may hold of unread data together.
inline constexpr std::uint64_t sessionWindowBudget = 128ull * 1024 * 1024;

// Hands out channel windows from a connection's budget: initial windows
// while half of it is free, smallest ones after that; growth while a quarter
// is still free, which keeps a small window for each of a thousand more
// channels. A window is given back whole when its channel goes. Any thread.
class WindowBudget {
public:
    explicit WindowBudget(std::uint64_t total = sessionWindowBudget) : total_(total) {}

    // A window for a new channel; 0 when the budget has none left.
    std::uint32_t take() {
        std::lock_guard lock(mutex_);
        for (std::uint32_t window : {initialChannelWindow, smallestChannelWindow}) {
            const std::uint64_t limit = window == initialChannelWindow ? total_ / 2 : total_;
            if (inUse_ + window <= limit) {
                inUse_ += window;
                return window;
            }
        }
        return 0;
    }
    // Up to `wanted` more for a channel that grows its window.
    std::uint32_t grow(std::uint32_t wanted) {
        std::lock_guard lock(mutex_);
        const std::uint64_t limit = total_ - total_ / 4;
        const std::uint64_t granted = inUse_ >= limit ? 0 : std::min<std::uint64_t>(wanted, limit - inUse_);
        inUse_ += granted;
        return std::uint32_t(granted);
    }
    void putBack(std::uint32_t window) {
        std::lock_guard lock(mutex_);
        inUse_ -= window;
    }

private:
    const std::uint64_t total_;
    std::mutex mutex_;
    std::uint64_t inUse_ = 0;
};

}  // namespace ssh::connection
