#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tray/timer.h"

namespace tray::testing {

// Timers that expire only when the test says so; each one started is kept,
// with its delay, in the order of starting.
class ManualTimers final : public TimerFacility {
public:
    std::unique_ptr<Timer> start(std::chrono::nanoseconds delay, std::function<void()> expiry) override;

    std::size_t started() const;
    std::chrono::nanoseconds delay(std::size_t timer) const;
    // Neither stopped nor expired.
    std::size_t armed() const;
    // Runs the expiry of `timer` on the calling thread; false when it was
    // stopped or has expired already.
    bool fire(std::size_t timer);

private:
    struct Entry {
        std::chrono::nanoseconds delay;
        std::function<void()> expiry;
        bool stopped = false;
        bool expired = false;
    };
    class Handle;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace tray::testing
