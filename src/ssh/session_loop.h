#pragma once

#include <memory>
#include <thread>

#include "common/error.h"
#include "platform/tcp.h"
#include "ssh/connection/mux.h"

namespace ssh {

// The local ends that an SSH session carries besides its own socket: the
// forwarded connections of a tunnel.
class LocalSockets {
public:
    // Serves the local sockets until `server`, the session's socket, has
    // something to read, and returns then; at once when there is nothing
    // left to serve.
    //
    // Called by the session loop only, on its thread, each time it is about
    // to wait for the server, so never while a message is being dispatched.
    // That thread is the one that reads the server's messages and finishes a
    // key exchange, so a turn must never wait for anything the server sends:
    //  - no write to the server may wait for a key exchange or for room in
    //    the socket (a channel's writeAvailable sends what goes now and says
    //    when more may go);
    //  - no wait for a channel's open answer, data or window (openAnswer and
    //    readAvailable answer at once; the channels wake the wait);
    //  - a channel's lock is only ever taken inside the channel's own calls,
    //    never held across a wait, and no lock is held that a thread waiting
    //    for the session (a Stop, a request) may hold while it waits.
    virtual void serveUntilReadable(platform::TcpConnection& server) = 0;

protected:
    ~LocalSockets() = default;
};

// The one loop of an SSH session, on a thread of its own (the connection's
// reading thread): it reads each message the server sends and dispatches it
// (`Mux::run`), and each time it is about to wait for the server it first
// hands what arrived to the channels' readers and then lets the
// `LocalSockets` serve every local socket until the server's socket has
// something to read. A forwarded byte so crosses no other thread on its way
// in either direction, and a thousand open connections cost no thread at all.
class SessionLoop {
public:
    // Starts the thread. `local` (when given) outlives the loop.
    static common::Result<std::unique_ptr<SessionLoop>> start(std::shared_ptr<connection::Mux> mux,
                                                              std::shared_ptr<platform::TcpConnection> server,
                                                              LocalSockets* local);
    // Waits for the thread, which ends with the connection: close the
    // `Mux` first.
    ~SessionLoop();
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;

private:
    SessionLoop() = default;

    std::thread thread_;
};

}  // namespace ssh
