#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace platform {

// The file name of the running program's image as the system reports it
// (GetModuleFileNameW on Windows, /proc/self/exe elsewhere).
common::Result<std::string> executableFileName();

// `path` made absolute against the working directory (GetFullPathNameW on
// Windows) and lexically cleaned (cleanWindowsPath there). Links and junctions
// are not resolved.
common::Result<std::string> fullPath(std::string_view path);

}  // namespace platform
