#pragma once

#include <filesystem>
#include <optional>

namespace app {

// Tarnovale\tarnovale.log in the user's local application data folder (the
// known folder, not the LOCALAPPDATA variable); nothing when the system
// cannot say where that folder is.
std::optional<std::filesystem::path> logFilePath();

}  // namespace app
