#include "platform/socket_startup.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace platform {

#ifdef _WIN32

common::Result<void> startSockets() {
    // Winsock stays started for the life of the process; WSACleanup would only
    // race with sockets still closing on other threads at exit.
    static const int startupError = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startupError != 0) return std::unexpected(common::wrap("WSAStartup: ", common::Error::system(startupError)));
    return {};
}

#else

common::Result<void> startSockets() { return {}; }

#endif

}  // namespace platform
