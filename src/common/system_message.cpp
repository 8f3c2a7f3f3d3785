/*
 * Turns an operating system error code into text, with the implementation chosen at compile time;
 * on Windows it tries US English, then the system's choice of language, then the bare number.
 */
#include "common/system_message.h"

#ifdef _WIN32
#include <windows.h>

#include "common/utf.h"
#else
#include <cstring>
#endif

namespace common {

#ifdef _WIN32

namespace {

std::string formatMessage(DWORD code, DWORD language) {
    wchar_t buffer[512];
    // No arguments are passed, so placeholders such as %1 must stay as they are.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                  buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r')) --length;
    // A failed call leaves length 0 and so an empty string, which makes systemMessage try its next
    // fallback.
    return narrow(std::wstring_view(buffer, length));
}

}  // namespace

std::string systemMessage(long code) {
    const auto dword = static_cast<DWORD>(code);
    std::string text = formatMessage(dword, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.empty()) text = formatMessage(dword, 0);
    if (text.empty()) text = "Winapi error #" + std::to_string(code);
    return text;
}

#else

std::string systemMessage(long code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

#endif

}  // namespace common
