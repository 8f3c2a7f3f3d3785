#include "app/log_location.h"

#include <windows.h>

#include <string>

namespace app {

std::optional<std::filesystem::path> logFilePath() {
    const DWORD needed = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring folder(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), needed);
    if (length == 0 || length >= needed) return std::nullopt;
    folder.resize(length);
    return std::filesystem::path(folder) / L"Tarnovale" / L"tarnovale.log";
}

}  // namespace app
