#pragma once

#include <filesystem>
#include <optional>

namespace app {

// %LOCALAPPDATA%\Tarnovale\tarnovale.log; nothing when the variable is not set.
std::optional<std::filesystem::path> logFilePath();

}  // namespace app
