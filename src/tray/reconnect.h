#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tray/task_gate.h"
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

class Tray;

// Decides when the next attempt to connect one server is made after a
// failure: ten seconds, doubling per attempt up to five minutes, each spread
// by a random tenth either way. At most one attempt is pending; when its delay
// runs out, the tray connects the server under whatever index the scheduler
// is kept at by then, on a task of its own. It keeps no index itself: the
// deletion of an earlier record moves it down one, pending or not.
//
// The scheduler's lock is the innermost: the tray's lock may be held while it
// is taken, never the other way round, and no lock is held while the expiry
// calls into the tray.
class ReconnectScheduler : public std::enable_shared_from_this<ReconnectScheduler> {
public:
    ReconnectScheduler(Tray& tray, TimerFacility& timers, UniformSource uniform, TaskGate& tasks);
    // Stops a pending timer and waits for an expiry that has begun to hand
    // its connect attempt over.
    ~ReconnectScheduler();

    ReconnectScheduler(const ReconnectScheduler&) = delete;
    ReconnectScheduler& operator=(const ReconnectScheduler&) = delete;

    // Arms the timer unless a reconnect is already pending; the delay it was
    // armed with, or nothing when one was pending.
    std::optional<std::chrono::nanoseconds> Schedule();
    // Disarms; the back-off continues where it stood.
    void Cancel();
    // Disarms and starts the back-off again from ten seconds.
    void Reset();
    // As Reset, when a reconnect is pending; false, changing nothing, when
    // none is. Checked and disarmed under one hold of the lock, so that an
    // expiry cannot come between them.
    bool ResetIfScheduled();
    // Whether a reconnect is pending; false again as soon as its expiry began.
    bool Scheduled();

private:
    // The next delay; counts one attempt. `mu` is held.
    std::chrono::nanoseconds nextDelay();
    // Runs on the timer's own thread.
    void expire();
    // Takes the timer out for destruction after `mu` is released: destroying
    // it waits for a begun expiry, which itself needs `mu`.
    std::unique_ptr<Timer> disarm();

    Tray& tray;
    std::unique_ptr<Timer> timer;
    std::int64_t attempts = 0;
    std::mutex mu;
    bool scheduled = false;

    TimerFacility& timers;
    const UniformSource uniform;
    TaskGate& tasks;
};

// A scheduler using the tray's timers, random source and tasks.
std::shared_ptr<ReconnectScheduler> NewReconnectScheduler(Tray& tray);

}  // namespace tray
