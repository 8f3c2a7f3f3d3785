#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

// A server of asyncssh (Debian's python3-asyncssh), an SSH implementation
// other than OpenSSH's, on port 22 of its own loopback address (found free
// as the sshd fixture finds one), with an Ed25519 host key and login by a fresh Ed25519 client key; it re-keys each
// time `rekeyBytes` have passed, and forwards in both directions.
// Stopped when destroyed.
class AsyncsshServer {
public:
    static common::Result<std::unique_ptr<AsyncsshServer>> start(std::uint64_t rekeyBytes);

    AsyncsshServer(const AsyncsshServer&) = delete;
    AsyncsshServer& operator=(const AsyncsshServer&) = delete;

    const std::string& address() const { return address_; }  // "127.0.0.N"
    std::string clientKeyPath() const { return (directory_ / "client_key").string(); }
    std::string log() const { return process_ ? process_->log() : std::string(); }

private:
    AsyncsshServer() = default;
    // Runs the server on `address`; false when its port 22 is taken.
    common::Result<bool> launch(const std::string& address, std::uint64_t rekeyBytes);

    TempDir directory_;
    std::string address_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace testsupport
