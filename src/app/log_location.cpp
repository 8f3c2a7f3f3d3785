#include "app/log_location.h"

#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

namespace app {

namespace {

struct TaskMemoryFree {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> logFilePath() {
    // The folder as the user's profile has it. %LOCALAPPDATA% is whatever the
    // process that started us put there, and the log's place is ours to say.
    wchar_t* found = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &found);
    // Freed on failure too: the function may hand back a string even then.
    const std::unique_ptr<wchar_t, TaskMemoryFree> folder(found);
    if (FAILED(result) || folder == nullptr) return std::nullopt;
    return std::filesystem::path(folder.get()) / L"Tarnovale" / L"tarnovale.log";
}

}  // namespace app
