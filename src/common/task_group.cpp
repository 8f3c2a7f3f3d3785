#include "common/task_group.h"

#include <cstdlib>
#include <thread>

namespace common {

void TaskGroup::add(int count) {
    std::lock_guard lock(mutex_);
    running_ += count;
}

void TaskGroup::done() {
    // Notify under the lock: once a waiter can see zero it may destroy the
    // group, and by then this thread no longer touches it.
    std::lock_guard lock(mutex_);
    if (--running_ < 0) std::abort();  // more done() than add(): a programming error
    if (running_ == 0) allDone_.notify_all();
}

void TaskGroup::wait() {
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [&] { return running_ == 0; });
}

bool TaskGroup::waitFor(std::chrono::milliseconds maxWait) {
    std::unique_lock lock(mutex_);
    return allDone_.wait_for(lock, maxWait, [&] { return running_ == 0; });
}

void TaskGroup::spawn(std::function<void()> task) {
    add();
    std::thread([this, task = std::move(task)] {
        task();
        done();
    }).detach();
}

}  // namespace common
