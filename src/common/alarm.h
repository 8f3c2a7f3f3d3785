#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace common {

// Runs an action on a thread of its own once a time has come, unless it is
// dismissed first. Dismissing wakes the thread at once and waits for it, and
// for the action when that has begun.
//
// A mutex and a condition variable, not std::jthread with a stop token: a
// stop callback that a request runs while its own thread wakes is removed by
// waiting on libstdc++'s atomic semaphore, whose wait under mingw-w64 can
// miss the release and leave the dismissing thread joining forever.
class Alarm {
public:
    // Throws std::system_error when no thread can be had, as std::thread does.
    Alarm(std::chrono::steady_clock::time_point when, std::function<void()> action);
    ~Alarm() { (void)dismiss(); }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    // True when the action had not begun, and now never will.
    bool dismiss();

private:
    void waitAndFire(std::chrono::steady_clock::time_point when);

    std::mutex mutex_;
    std::condition_variable dismissal_;
    bool dismissed_ = false;
    bool fired_ = false;
    std::function<void()> action_;
    std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace common
