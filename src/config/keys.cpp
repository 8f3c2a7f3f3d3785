#include "config/keys.h"

#include "ssh/keys/private_key.h"

namespace config {

common::Result<std::string> derivePublicKeyFromPrivate(std::string_view privateKey) {
    auto signer = ssh::keys::parsePrivateKey(privateKey);
    if (!signer) return common::failWith("parse private key: ", signer);
    return (*signer)->publicKey().authorizedKeyLine() + "\n";
}

std::string authorizedKeysLine(std::string_view tunnelType, std::int64_t remotePort, std::string_view publicKey) {
    // The tunnel opens no session, so a forced command costs it nothing and
    // keeps the key from running anything else on the server.
    std::string line = "command=\"/bin/false\",no-pty,no-agent-forwarding,no-X11-forwarding,";
    const std::string port = std::to_string(remotePort);
    line += tunnelType == "Reverse" ? "permitlisten=\"" + port + "\" " : "permitopen=\"localhost:" + port + "\" ";
    line += publicKey;
    return line;
}

}  // namespace config
