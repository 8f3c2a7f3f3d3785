#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace testsupport {

// A server program for tests, started in a process group of its own (so that
// stopping it reaches the processes it forks too), with nothing on its
// standard input and its output appended to a log file. Stopped when
// destroyed.
class ChildProcess {
public:
    // argv[0] is the program's full path.
    static common::Result<std::unique_ptr<ChildProcess>> spawn(const std::vector<std::string>& argv,
                                                               std::string logPath);
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the log holds `text` (true) or the program has ended
    // (false); fails when neither happened within `limit`.
    common::Result<bool> awaitLog(const std::string& text, std::chrono::milliseconds limit);
    std::string log() const;
    // SIGTERM to the group, SIGKILL to what is left after five seconds.
    void stop();

private:
    ChildProcess(pid_t pid, std::string logPath) : pid_(pid), logPath_(std::move(logPath)) {}

    pid_t pid_;
    const std::string logPath_;
};

}  // namespace testsupport
