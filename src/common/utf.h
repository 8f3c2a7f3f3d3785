#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// The code point that starts at byte `i` of UTF-8 text, `i` moved past it;
// nothing for a malformed sequence (invalid, overlong, a surrogate, beyond
// U+10FFFF), and then `i` moves one byte on.
std::optional<char32_t> nextCodePoint(std::string_view utf8, std::size_t& i);

// UTF-8 <-> UTF-16. Malformed input (invalid or overlong UTF-8, lone
// surrogates) becomes U+FFFD rather than failing, as the system's texts do.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

#ifdef _WIN32
// wchar_t is a UTF-16 code unit on Windows.
inline std::wstring widen(std::string_view utf8) {
    std::u16string units = toUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}
inline std::string narrow(std::wstring_view wide) {
    return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
#endif

}  // namespace common
