#include "common/alarm.h"

#include <utility>

namespace common {

Alarm::Alarm(std::chrono::steady_clock::time_point when, std::function<void()> action)
    : action_(std::move(action)), thread_([this, when] { waitAndFire(when); }) {}

void Alarm::waitAndFire(std::chrono::steady_clock::time_point when) {
    {
        std::unique_lock lock(mutex_);
        if (dismissal_.wait_until(lock, when, [this] { return dismissed_; })) return;
        fired_ = true;
    }
    action_();
}

bool Alarm::dismiss() {
    {
        std::lock_guard lock(mutex_);
        dismissed_ = true;
    }
    dismissal_.notify_all();
    if (thread_.joinable()) thread_.join();
    return !fired_;
}

}  // namespace common
