#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "common/error.h"

namespace common {

// Runs tasks on threads that it owns and joins. A thread whose task has ended
// waits a while for the next one before it ends, so that a burst of short
// tasks (forwarded connections that last a moment) does not pay for the
// creation of a thread each.
//
// The owner ends its tasks (closes what they wait on) before destroying the
// pool, and never destroys it from one of the pool's own tasks.
class TaskPool {
public:
    explicit TaskPool(std::chrono::milliseconds idleLife = std::chrono::seconds(5));
    // Waits for the tasks still running, then joins every thread.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Hands `task` to an idle thread or to a new one; fails, with nothing
    // started, when no thread can be made.
    Result<void> run(std::move_only_function<void()> task);
    // Returns once no task is running; idle threads may remain.
    void wait();
    // False when tasks were still running after `maxWait`.
    bool waitFor(std::chrono::milliseconds maxWait);

private:
    using Thread = std::list<std::thread>::iterator;

    void work(Thread self, std::move_only_function<void()> task);
    // Joins the threads that have ended, outside the lock.
    void joinEnded(std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds idleLife_;
    std::mutex mutex_;
    std::condition_variable offered_;
    std::condition_variable allDone_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool closing_ = false;
    std::list<std::thread> threads_;
    // Threads whose loop has ended; their handles wait here to be joined.
    std::vector<std::thread> ended_;
};

}  // namespace common
