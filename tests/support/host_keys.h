#pragma once

#include <string>

#include "common/base64.h"
#include "ssh/keys/public_key.h"

namespace testsupport {

// Three Ed25519 host keys in their authorized-keys form, with the
// fingerprints `ssh-keygen -lf` gives for them.
struct HostKey {
    const char* line;
    const char* fingerprint;
};

inline constexpr HostKey hostKeyA{"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJsI1NI4DMfeYYOUoyRcl0D7h5YqV6fAGQZUM1PMOu68",
                                  "SHA256:knBvwuytzQG8ckp+v79fJtu9rQd45LTtkV5+SfM9W2o"};
inline constexpr HostKey hostKeyB{"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDuzZDp4anVBYJjuHZB/n88Ehq/WUB+8rK+mUWp3ctEs",
                                  "SHA256:6qNbMjTG/tYgrN6RKWLCtYDAFsB+Y6ZhV2ufvjg6GFU"};
inline constexpr HostKey hostKeyC{"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIC9DIsoqvekUzFEY7oYKTWaqYURAWGqxn6Zqvqi6rEEq",
                                  "SHA256:/qKQtwzFSTJrLoogk0TJwgi4zH18ltgi465CE6nj8K8"};

// The key as a server presents it.
inline ssh::keys::PublicKey presentedKey(const HostKey& key) {
    const std::string line = key.line;
    return *ssh::keys::PublicKey::fromWire(*common::decodeBase64(line.substr(line.find(' ') + 1)));
}

}  // namespace testsupport
