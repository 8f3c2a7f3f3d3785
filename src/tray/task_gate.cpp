/*
 * Starts tasks under the lock that closing takes, but waits without it, since running tasks may
 * call spawn.
 */
#include "tray/task_gate.h"

namespace tray {

bool TaskGate::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    return running_.run(std::move(task)).has_value();
}

void TaskGate::closeAndWait() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    running_.wait();
}

}  // namespace tray
