#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace testsupport {

// A program for tests (a server, or a client that a test drives), started
// in a process group of its own (so that stopping it reaches the processes
// it forks too), its standard input read from a file and its output and
// errors appended to a log file. Stopped when destroyed.
class ChildProcess {
public:
    // argv[0] is the program's full path: nothing is looked up between fork
    // and exec.
    static common::Result<std::unique_ptr<ChildProcess>> spawn(const std::vector<std::string>& argv,
                                                               std::string logPath,
                                                               const std::string& inputPath = "/dev/null");
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the log holds `text` (true) or the program has ended
    // (false); fails when neither happened within `limit`.
    common::Result<bool> awaitLog(const std::string& text, std::chrono::milliseconds limit);
    std::string log() const;
    // Waits for the program's end until `limit`, then stops it: its exit
    // status, nothing when it had to be stopped or died of a signal.
    std::optional<int> finish(std::chrono::milliseconds limit);
    // SIGTERM to the group, SIGKILL to what is left after five seconds.
    void stop();

private:
    ChildProcess(pid_t pid, std::string logPath) : pid_(pid), logPath_(std::move(logPath)) {}
    // Reaps the program if it has ended; true once it has.
    bool ended();

    pid_t pid_;
    std::optional<int> status_;
    const std::string logPath_;
};

}  // namespace testsupport
