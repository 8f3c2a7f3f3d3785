/*
 * Makes one key for the host and one for the client with ssh-keygen, then tries loopback addresses
 * in turn until the Python server logs that it listens. start() owns the object from the first
 * step, so each early return destroys it together with its directory and any child. launch() reads
 * the child's log to tell a taken address (false, try the next one) from a real failure (an error,
 * give up).
 */
#include "support/asyncssh.h"

#include <chrono>

#include "support/process.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr const char* python = "/usr/bin/python3";
constexpr const char* script = TARNOVALE_SOURCE_DIR "/tests/support/asyncssh_server.py";
constexpr int firstHost = 2;
constexpr int lastHost = 254;
// Python starts and imports asyncssh in about a second; a loaded machine takes longer.
constexpr auto startLimit = 20s;

}  // namespace

common::Result<std::unique_ptr<AsyncsshServer>> AsyncsshServer::start(std::uint64_t rekeyBytes) {
    std::unique_ptr<AsyncsshServer> server(new AsyncsshServer());
    // ssh-keygen writes a second file with ".pub" added beside each key; launch() passes the
    // client's as the authorized keys.
    for (const auto& path : {server->directory_ / "host_ed25519", server->directory_ / "client_key"}) {
        if (auto made = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path.string()}); !made) {
            return common::failWith("asyncssh fixture: ", made);
        }
    }
    for (int host = firstHost; host <= lastHost; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        auto launched = server->launch(address, rekeyBytes);
        if (!launched) return std::unexpected(launched.error());
        if (*launched) {
            server->address_ = address;
            return server;
        }
    }
    return common::fail("asyncssh fixture: no loopback address has port 22 free");
}

common::Result<bool> AsyncsshServer::launch(const std::string& address, std::uint64_t rekeyBytes) {
    const auto logPath = (directory_ / "asyncssh.log").string();
    writeFile(logPath, "");
    auto started = ChildProcess::spawn(
        {python, "-W", "ignore", script, "--address", address, "--host-key", (directory_ / "host_ed25519").string(),
         "--authorized-keys", clientKeyPath() + ".pub", "--rekey-bytes", std::to_string(rekeyBytes)},
        logPath);
    if (!started) return common::failWith("asyncssh fixture: ", started);
    process_ = std::move(*started);
    auto listening = process_->awaitLog("listening", startLimit);
    if (listening && *listening) return true;
    // Copied first, because reset() destroys the process object that reads the log. It also stops
    // a server that is still running after the time limit.
    const std::string text = process_->log();
    process_.reset();
    if (!listening) return common::failWith("asyncssh fixture: ", listening);
    if (text.find("address in use") != std::string::npos) return false;
    return common::fail("asyncssh fixture: the server ended at start: " + text);
}

}  // namespace testsupport
