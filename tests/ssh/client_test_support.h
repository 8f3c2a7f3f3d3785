#pragma once

#include <memory>
#include <string>

#include "ssh/client.h"
#include "support/sshd.h"

namespace ssh::testing {

// A client configuration that logs in as corvix with the key in `keyPath`
// and accepts any host key, remembering the last one presented.
ClientConfig configWithKeyFile(const std::string& keyPath);

common::Result<std::unique_ptr<Client>> connectTo(const testsupport::Sshd& server);

}  // namespace ssh::testing
