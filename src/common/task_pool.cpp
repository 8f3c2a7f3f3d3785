#include "common/task_pool.h"

#include <system_error>
#include <utility>

namespace common {

TaskPool::TaskPool(std::chrono::milliseconds idleLife) : idleLife_(idleLife) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [&] { return running_ == 0; });
    closing_ = true;
    offered_.notify_all();
    // Idle threads leave their loop at once and hand their handles over.
    allDone_.wait(lock, [&] { return threads_.empty(); });
    joinEnded(lock);
}

Result<void> TaskPool::run(std::move_only_function<void()> task) {
    std::unique_lock lock(mutex_);
    ++running_;
    if (idle_ > queue_.size()) {
        queue_.push_back(std::move(task));
        offered_.notify_one();
        return {};
    }
    // Made under the lock, so the thread finds its own handle in place.
    const Thread slot = threads_.emplace(threads_.end());
    try {
        *slot = std::thread([this, slot, task = std::move(task)]() mutable { work(slot, std::move(task)); });
    } catch (const std::system_error& e) {
        threads_.erase(slot);
        --running_;
        return fail(std::string("no thread: ") + e.what());
    }
    joinEnded(lock);
    return {};
}

void TaskPool::work(Thread self, std::move_only_function<void()> task) {
    while (true) {
        task();
        // What the task holds goes before the owner can learn that it ended.
        task = nullptr;
        std::unique_lock lock(mutex_);
        if (--running_ == 0) allDone_.notify_all();
        ++idle_;
        offered_.wait_for(lock, idleLife_, [&] { return !queue_.empty() || closing_; });
        --idle_;
        if (queue_.empty()) {
            ended_.push_back(std::move(*self));
            threads_.erase(self);
            // Notified under the lock: the destructor may be waiting for the
            // last thread, and this one must not touch the pool after that.
            if (threads_.empty()) allDone_.notify_all();
            return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
    }
}

void TaskPool::joinEnded(std::unique_lock<std::mutex>& lock) {
    if (ended_.empty()) return;
    std::vector<std::thread> ended = std::move(ended_);
    ended_.clear();
    lock.unlock();
    // Each has left its loop; joining waits only for its last instructions.
    for (std::thread& thread : ended) thread.join();
    lock.lock();
}

void TaskPool::wait() {
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [&] { return running_ == 0; });
}

bool TaskPool::waitFor(std::chrono::milliseconds maxWait) {
    std::unique_lock lock(mutex_);
    return allDone_.wait_for(lock, maxWait, [&] { return running_ == 0; });
}

}  // namespace common
