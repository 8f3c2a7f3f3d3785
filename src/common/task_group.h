#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace common {

// Counts running tasks so that an owner can wait until all have ended.
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void add(int count = 1);
    void done();
    void wait();
    // False when tasks were still running after `maxWait`.
    bool waitFor(std::chrono::milliseconds maxWait);

    // Runs `task` on a thread of its own, counted in this group. The group
    // must outlive the task: its owner waits before destroying it.
    void spawn(std::function<void()> task);

private:
    std::mutex mutex_;
    std::condition_variable allDone_;
    int running_ = 0;
};

}  // namespace common
