/*
 * Shortens a Windows path by text alone. cleanWindowsPath unifies the separators, sets the volume
 * aside, reduces the remaining elements on a stack and joins them again. The elements are views
 * into the unified string, which therefore has to stay unchanged until the result is built.
 */
#include "platform/windows_path.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the volume at the start of `path` (separators already '\\').
std::size_t volumeLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return 2;
    }
    if (path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\') {
        // "\\server\share": the volume runs to the separator after the share.
        const std::size_t serverEnd = path.find('\\', 2);
        // A server without a share, such as "\\server", is volume as a whole.
        if (serverEnd == std::string_view::npos) return path.size();
        std::size_t shareStart = serverEnd;
        while (shareStart < path.size() && path[shareStart] == '\\') ++shareStart;
        const std::size_t shareEnd = path.find('\\', shareStart);
        return shareEnd == std::string_view::npos ? path.size() : shareEnd;
    }
    return 0;
}

}  // namespace

std::string cleanWindowsPath(std::string_view path) {
    if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return std::string(path);

    std::string unified(path);
    std::replace(unified.begin(), unified.end(), '/', '\\');

    const std::size_t volume = volumeLength(unified);
    std::string out = unified.substr(0, volume);
    const std::string_view rest = std::string_view(unified).substr(volume);
    // Tells "C:\a" from "C:a", which is relative to the current directory of the drive; the two
    // must not be turned into one another.
    const bool rooted = !rest.empty() && isSeparator(rest.front());

    std::vector<std::string_view> elements;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view element = rest.substr(start, end - start);
        if (element.empty() || element == ".") {
            // nothing to keep
        } else if (element == "..") {
            // "\a\..\..\b" becomes "\b", as the second ".." finds the stack empty at the root. In
            // the relative "..\..\a" both are kept, because a ".." must not cancel another one.
            if (!elements.empty() && elements.back() != "..") {
                elements.pop_back();
            } else if (!rooted) {
                elements.push_back(element);
            }
        } else {
            elements.push_back(element);
        }
        // When the last element ends at rest.size(), start becomes one more than that and the loop
        // ends.
        start = end + 1;
    }

    if (rooted) out += '\\';
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += '\\';
        out += elements[i];
    }
    // With no volume, no root and no elements left, as for "a\..", the path means the current
    // directory.
    if (out.empty()) return std::string(".");
    return out;
}

}  // namespace platform
