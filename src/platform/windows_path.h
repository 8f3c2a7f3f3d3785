#pragma once

#include <string>
#include <string_view>

namespace platform {

// A Windows path written the shortest way that names the same file without
// looking at the file system: forward slashes become backslashes, repeated
// separators and "." elements go, ".." takes away the element before it (and
// is dropped at the root), and a trailing separator goes unless it is the root.
// The volume ("C:", "\\server\share") is kept as written. Paths of the "\\?\"
// and "\\.\" forms are taken literally by Windows and are returned unchanged.
std::string cleanWindowsPath(std::string_view path);

}  // namespace platform
