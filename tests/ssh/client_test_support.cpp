/*
 * Builds the client configuration the tests share and connects with it to a test sshd, using that
 * server's own client key.
 */
#include "client_test_support.h"

#include "ssh/keys/private_key.h"
#include "support/temp_dir.h"

namespace ssh::testing {

ClientConfig configWithKeyFile(const std::string& keyPath) {
    ClientConfig config;
    config.user = "corvix";
    const std::string keyText = testsupport::readFile(keyPath);
    // The key text is read once, above, and parsed at each call. A text that does not parse thus
    // shows as an error of the connection attempt, not of this function.
    config.signers = [keyText]() -> common::Result<std::vector<std::shared_ptr<const keys::Signer>>> {
        auto signer = keys::parsePrivateKey(keyText);
        if (!signer) return std::unexpected(signer.error());
        return std::vector<std::shared_ptr<const keys::Signer>>{*signer};
    };
    config.hostKeyCheck = [](const std::string&, const keys::PublicKey&) -> common::Result<void> { return {}; };
    config.connectTimeout = std::chrono::seconds(10);
    config.handshakeTimeout = std::chrono::seconds(20);
    return config;
}

common::Result<std::unique_ptr<Client>> connectTo(const testsupport::Sshd& server) {
    return Client::connect(server.address() + ":22", configWithKeyFile(server.clientKeyPath()));
}

}  // namespace ssh::testing
