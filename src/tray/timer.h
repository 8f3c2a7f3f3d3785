#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tray {

// One armed one-shot timer.
class Timer {
public:
    virtual ~Timer() = default;
    // The expiry will not begin any more; one that has begun is not waited
    // for. Destroying the timer stops it and waits for a begun expiry.
    virtual void stop() = 0;
};

class TimerFacility {
public:
    virtual ~TimerFacility() = default;
    // Runs `expiry` once after `delay` unless stopped first.
    virtual std::unique_ptr<Timer> start(std::chrono::nanoseconds delay, std::function<void()> expiry) = 0;
};

// Real time: each timer waits on a thread of its own, which Stop wakes at
// once, and runs its expiry there.
TimerFacility& realTimers();

}  // namespace tray
