/*
 * Starts the thread that runs the session's `Mux` and joins it on destruction. The thread holds
 * its own share of the `Mux`, and of the server connection when there are local sockets to serve.
 */
#include "ssh/session_loop.h"

#include <functional>
#include <system_error>

namespace ssh {

common::Result<std::unique_ptr<SessionLoop>> SessionLoop::start(std::shared_ptr<connection::Mux> mux,
                                                                std::shared_ptr<platform::TcpConnection> server,
                                                                LocalSockets* local) {
    std::function<void()> beforeWait;
    // Without local sockets the function stays empty, and `Mux::run` receives it that way.
    if (local != nullptr) beforeWait = [server = std::move(server), local] { local->serveUntilReadable(*server); };
    std::unique_ptr<SessionLoop> loop(new SessionLoop());
    try {
        loop->thread_ =
            std::thread([mux = std::move(mux), beforeWait = std::move(beforeWait)] { mux->run(beforeWait); });
    } catch (const std::system_error& e) {
        // The thread member is still empty here, so destroying `loop` joins nothing.
        return common::fail(std::string("ssh: no thread for the connection: ") + e.what());
    }
    return loop;
}

SessionLoop::~SessionLoop() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace ssh
