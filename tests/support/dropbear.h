#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

// A private dropbear server (Debian's dropbear-bin) on port 22 of its own
// loopback address, found free as the sshd fixture finds one, with an Ed25519
// host key and no other, and login "corvix" by a fresh client key. Dropbear
// reads authorized_keys only from the login's home: the fixture adds its
// client key's line to ~corvix/.ssh/authorized_keys and takes it out again
// when destroyed, removing what it had to create there. Stopped when
// destroyed.
class Dropbear {
public:
    static common::Result<std::unique_ptr<Dropbear>> start();
    ~Dropbear();

    Dropbear(const Dropbear&) = delete;
    Dropbear& operator=(const Dropbear&) = delete;

    const std::string& address() const { return address_; }  // "127.0.0.N"
    std::string clientKeyPath() const { return (directory_ / "client_key").string(); }
    std::string log() const;

private:
    Dropbear() = default;

    // Runs dropbear on `address`; false when the address is taken.
    common::Result<bool> launch(const std::string& address);

    TempDir directory_;
    std::string address_;
    std::string authorizedLine_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace testsupport
