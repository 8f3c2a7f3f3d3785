#pragma once

// The few differences between BSD sockets and Winsock that the TCP classes need.

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"

namespace platform::detail {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline constexpr NativeSocket invalidSocket = INVALID_SOCKET;
inline int lastSocketError() { return WSAGetLastError(); }
inline void closeNativeSocket(NativeSocket s) { closesocket(s); }
inline constexpr int sendFlags = 0;
inline constexpr int shutdownBoth = SD_BOTH;
inline constexpr int shutdownSend = SD_SEND;
inline bool connectInProgress(int error) { return error == WSAEWOULDBLOCK; }
inline bool interrupted(int) { return false; }
inline bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }
using PollEntry = WSAPOLLFD;
inline int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
    return WSAPoll(entries, ULONG(count), timeoutMs);
}
// What WSAPoll accepts as the events to wait for (it refuses POLLPRI).
inline constexpr short pollReadable = POLLRDNORM;
inline constexpr short pollWritable = POLLWRNORM;
#else
using NativeSocket = int;
inline constexpr NativeSocket invalidSocket = -1;
inline int lastSocketError() { return errno; }
inline void closeNativeSocket(NativeSocket s) { ::close(s); }
inline constexpr int sendFlags = MSG_NOSIGNAL;
inline constexpr int shutdownBoth = SHUT_RDWR;
inline constexpr int shutdownSend = SHUT_WR;
inline bool connectInProgress(int error) { return error == EINPROGRESS; }
inline bool interrupted(int error) { return error == EINTR; }
inline bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
using PollEntry = pollfd;
inline int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
    return ::poll(entries, nfds_t(count), timeoutMs);
}
inline constexpr short pollReadable = POLLIN;
inline constexpr short pollWritable = POLLOUT;
inline void enterQuickAck(NativeSocket s) {
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}
#endif

// The most pieces that one gathered send takes; any further ones wait for the next.
inline constexpr std::size_t maxSendPieces = 16;

// Sends the pieces in order with one system call: the bytes sent, or -1.
inline long long sendGathered(NativeSocket s, std::span<const std::span<const std::uint8_t>> pieces) {
    const std::size_t count = std::min(pieces.size(), maxSendPieces);
#ifdef _WIN32
    std::array<WSABUF, maxSendPieces> buffers;
    for (std::size_t i = 0; i < count; ++i) {
        buffers[i].buf = reinterpret_cast<char*>(const_cast<std::uint8_t*>(pieces[i].data()));
        buffers[i].len = ULONG(pieces[i].size());
    }
    DWORD sent = 0;
    if (WSASend(s, buffers.data(), DWORD(count), &sent, 0, nullptr, nullptr) != 0) return -1;
    return sent;
#else
    std::array<iovec, maxSendPieces> buffers;
    for (std::size_t i = 0; i < count; ++i) {
        buffers[i].iov_base = const_cast<std::uint8_t*>(pieces[i].data());
        buffers[i].iov_len = pieces[i].size();
    }
    msghdr message{};
    message.msg_iov = buffers.data();
    message.msg_iovlen = count;
    return ::sendmsg(s, &message, sendFlags);
#endif
}

inline bool setBlocking(NativeSocket s, bool blocking) {
#ifdef _WIN32
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
#else
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
#endif
}

// "OPERATION tcp ADDRESS: STEP: system message", keeping the system code.
inline common::Error socketError(const std::string& context, int code) {
    return common::wrap(context + ": ", common::Error::system(code));
}

// What a socket this process closed reports: "OPERATION tcp ADDRESS: use of
// closed network connection", carrying the code that lets callers tell it
// from a failure of the peer or the network.
inline constexpr const char* closedConnectionText = "use of closed network connection";
inline common::Error closedByUsError(const std::string& context) {
    return common::Error::withCode(context + ": " + closedConnectionText, common::ErrorCode::closedByUs);
}

}  // namespace platform::detail
