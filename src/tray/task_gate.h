#pragma once

#include <functional>
#include <mutex>

#include "common/task_pool.h"

namespace tray {

// Runs tasks on threads of its own until it is closed; closing waits for the
// tasks already running, so whatever they use may be destroyed after it.
class TaskGate {
public:
    TaskGate() = default;
    TaskGate(const TaskGate&) = delete;
    TaskGate& operator=(const TaskGate&) = delete;
    ~TaskGate() { closeAndWait(); }

    // False, without running it, once the gate is closed or when no thread
    // can be had.
    bool spawn(std::function<void()> task);
    void closeAndWait();

private:
    std::mutex mutex_;
    bool closed_ = false;
    common::TaskPool running_;
};

}  // namespace tray
