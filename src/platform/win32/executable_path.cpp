#include "platform/executable_path.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "common/utf.h"
#include "platform/windows_path.h"

namespace platform {

namespace {

// Long enough for any path Windows accepts (32,767 characters and the zero).
constexpr DWORD longestPath = 32768;

}  // namespace

common::Result<std::string> executableFileName() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return common::fail(common::Error::system(static_cast<long>(GetLastError())));
        // A result that fills the buffer may have been cut short.
        if (length < buffer.size()) return common::narrow(std::wstring_view(buffer.data(), length));
        if (buffer.size() >= longestPath) return common::fail(common::Error::system(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(std::min<std::size_t>(buffer.size() * 2, longestPath));
    }
}

common::Result<std::string> fullPath(std::string_view path) {
    const std::wstring widePath = common::widen(path);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int round = 0; round < 4; ++round) {
        const DWORD length =
            GetFullPathNameW(widePath.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return common::fail(common::Error::system(static_cast<long>(GetLastError())));
        // Too small a buffer: the length returned is the size needed, the zero included.
        if (length >= buffer.size()) {
            buffer.resize(length);
            continue;
        }
        return cleanWindowsPath(common::narrow(std::wstring_view(buffer.data(), length)));
    }
    return common::fail(common::Error::system(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace platform
