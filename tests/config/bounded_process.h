#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace config::testing {

// What a program left behind: its exit status (-1 when it had to be killed
// at its deadline or died of a signal) and everything it wrote to standard
// output and standard error, in order.
struct Finished {
    int status = -1;
    std::string output;
};

// A program (argv[0] a full path: nothing is looked up between fork and
// exec) run with `input` on its standard input and its output kept in a
// file; killed with its whole process group when the object goes.
class BoundedProcess {
public:
    BoundedProcess(const std::vector<std::string>& argv, const std::string& input = {});
    ~BoundedProcess();
    BoundedProcess(const BoundedProcess&) = delete;
    BoundedProcess& operator=(const BoundedProcess&) = delete;

    // Waits until the program's output holds `text` (true) or the program
    // ends or `limit` passes (false).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // Waits for the end until `limit`, then kills it.
    Finished finish(std::chrono::milliseconds limit);
    std::string output() const;

private:
    bool exited();

    testsupport::TempDir directory_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a program to its end, or kills it at `limit`.
Finished runBounded(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit);

}  // namespace config::testing
