#pragma once

#include <functional>
#include <mutex>

#include "common/task_group.h"

namespace tray {

// Runs tasks on threads of their own until it is closed; closing waits for
// the tasks already running, so whatever they use may be destroyed after it.
class TaskGate {
public:
    TaskGate() = default;
    TaskGate(const TaskGate&) = delete;
    TaskGate& operator=(const TaskGate&) = delete;
    ~TaskGate() { closeAndWait(); }

    // False, without running it, once the gate is closed.
    bool spawn(std::function<void()> task);
    void closeAndWait();

private:
    std::mutex mutex_;
    bool closed_ = false;
    common::TaskGroup running_;
};

}  // namespace tray
