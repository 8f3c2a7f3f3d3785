#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tray/timer.h"

namespace tray {

// A source of numbers drawn uniformly from [0, 1).
using UniformSource = std::function<double()>;

// Draws from the process-wide generator, seeded unpredictably when first
// used. Safe to call from several threads.
double processUniform();

inline constexpr std::chrono::nanoseconds minBackoff = std::chrono::seconds(10);
inline constexpr std::chrono::nanoseconds maxBackoff = std::chrono::seconds(300);

// The reconnect delay after `attempts` earlier delays: ten seconds doubling
// with every attempt, capped at five minutes, then spread by the factor
// 0.9 + 0.2 * `uniform` (`uniform` in [0, 1)): at least nine tenths and
// below eleven tenths, so a capped delay may exceed the cap by almost a tenth.
std::chrono::nanoseconds backoffDelay(std::int64_t attempts, double uniform);

// The log's words for a reconnect armed with `delay`: "reconnect in 10.4 s".
std::string reconnectLine(std::chrono::nanoseconds delay);

// Decides when the next attempt to connect one server is made after a
// failure: ten seconds, doubling per attempt up to five minutes, each spread
// by a random tenth either way. At most one attempt is pending; when its delay
// runs out, the scheduler hands itself to its attempt callback, whose owner
// looks up which server it stands for by then. It keeps no index itself: the
// deletion of an earlier record moves it down one, pending or not.
//
// The scheduler's lock is the innermost: its owner's lock may be held while
// it is taken, never the other way round, and no lock is held while the
// attempt callback runs.
class ReconnectScheduler : public std::enable_shared_from_this<ReconnectScheduler> {
public:
    // Called on the timer's thread when a pending delay has run out, with the
    // scheduler that expired. It must hand the attempt over without waiting
    // for it: disarming and destroying the scheduler wait for a begun expiry.
    using Attempt = std::function<void(std::weak_ptr<ReconnectScheduler> due)>;

    ReconnectScheduler(TimerFacility& timers, UniformSource uniform, Attempt attempt);
    // Stops a pending timer and waits for an expiry that has begun to hand
    // its attempt over.
    ~ReconnectScheduler();

    ReconnectScheduler(const ReconnectScheduler&) = delete;
    ReconnectScheduler& operator=(const ReconnectScheduler&) = delete;

    // Arms the timer unless a reconnect is already pending; the delay it was
    // armed with, or nothing when one was pending.
    std::optional<std::chrono::nanoseconds> schedule();
    // Disarms; the back-off continues where it stood.
    void cancel();
    // Disarms and starts the back-off again from ten seconds.
    void reset();
    // As reset, when a reconnect is pending; false, changing nothing, when
    // none is. Checked and disarmed under one hold of the lock, so that an
    // expiry cannot come between them.
    bool resetIfScheduled();
    // Whether a reconnect is pending; false again as soon as its expiry began.
    bool scheduled();

private:
    // The next delay; counts one attempt. `mutex_` is held.
    std::chrono::nanoseconds nextDelay();
    // Runs on the timer's own thread.
    void expire();
    // Takes the timer out for destruction after `mutex_` is released:
    // destroying it waits for a begun expiry, which itself needs `mutex_`.
    std::unique_ptr<Timer> disarm();

    TimerFacility& timers_;
    const UniformSource uniform_;
    const Attempt attempt_;

    std::mutex mutex_;
    std::unique_ptr<Timer> timer_;
    std::int64_t attempts_ = 0;
    bool scheduled_ = false;
};

}  // namespace tray
