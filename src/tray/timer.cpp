/*
 * Implements one-shot timers, each a thread sleeping on a condition variable until its deadline
 * passes or stop() wakes it. The destructor stops, then joins, so an expiry must not destroy its
 * own timer.
 */
#include "tray/timer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tray {

namespace {

class ThreadTimer final : public Timer {
public:
    ThreadTimer(std::chrono::nanoseconds delay, std::function<void()> expiry)
        : thread_([this, deadline = std::chrono::steady_clock::now() + delay, expiry = std::move(expiry)] {
              if (waitUntilStopped(deadline)) return;
              // Runs with `mutex_` released, so stop() can return while the expiry is still busy.
              expiry();
          }) {}

    ~ThreadTimer() override {
        stop();
        thread_.join();
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    bool waitUntilStopped(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a stop made before the wait began; at the
        // deadline, a stop already set still wins.
        return changed_.wait_until(lock, deadline, [&] { return stopped_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::thread thread_;  // last: it starts once the members above exist
};

class RealTimers final : public TimerFacility {
public:
    std::unique_ptr<Timer> start(std::chrono::nanoseconds delay, std::function<void()> expiry) override {
        return std::make_unique<ThreadTimer>(delay, std::move(expiry));
    }
};

}  // namespace

TimerFacility& realTimers() {
    static RealTimers timers;
    return timers;
}

}  // namespace tray
