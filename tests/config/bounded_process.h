#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace config::testing {

// What a program left behind: its exit status (-1 when it had to be killed
// at its deadline or died of a signal) and everything it wrote to standard
// output and standard error, in order.
struct Finished {
    int status = -1;
    std::string output;
};

// A program (argv[0] a full path) run with `input` on its standard input and
// its output kept; stopped with its whole process group when the object
// goes.
class BoundedProcess {
public:
    BoundedProcess(const std::vector<std::string>& argv, const std::string& input = {});

    // Waits until the program's output holds `text` (true) or the program
    // ends or `limit` passes (false).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // Waits for the end until `limit`, then stops it.
    Finished finish(std::chrono::milliseconds limit);
    std::string output() const;

private:
    testsupport::TempDir directory_;
    std::unique_ptr<testsupport::ChildProcess> process_;  // none when it could not be started
};

// Runs a program to its end, or kills it at `limit`.
Finished runBounded(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit);

}  // namespace config::testing
