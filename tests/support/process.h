#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace testsupport {

// Runs a program with arguments (no shell interpretation of them) and returns
// what it printed on standard output; fails when it exits non-zero.
common::Result<std::string> run(const std::vector<std::string>& argv);

}  // namespace testsupport
