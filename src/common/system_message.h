#pragma once

#include <string>

namespace common {

// The operating system's message for an error code: FormatMessage text for a
// Win32 code on Windows (in English where available), strerror elsewhere.
std::string systemMessage(long code);

}  // namespace common
