#include <gtest/gtest.h>

#include "ssh/transport/algorithms.h"

namespace ssh::transport {
namespace {

// The host key algorithm chosen against what real servers list, in their
// own order: the strongest the server offers, as OpenSSH's client chooses.
TEST(HostKeyAlgorithm, TheStrongestTheServerOffersIsChosen) {
    struct Case {
        const char* server;
        std::vector<std::string> offered;
        std::string chosen;
    };
    const Case cases[] = {
        {"OpenSSH with RSA, ECDSA and Ed25519 keys",
         {"rsa-sha2-512", "rsa-sha2-256", "ecdsa-sha2-nistp256", "ssh-ed25519"},
         "ssh-ed25519"},
        // It lists RSA signatures even when it has no RSA key.
        {"dropbear 2022.83 with an Ed25519 key only", {"ssh-ed25519", "rsa-sha2-256", "ssh-rsa"}, "ssh-ed25519"},
        {"ECDSA keys of every size, and RSA",
         {"rsa-sha2-256", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256"},
         "ecdsa-sha2-nistp256"},
        {"ECDSA P-384 and RSA", {"rsa-sha2-512", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"}, "ecdsa-sha2-nistp384"},
        {"RSA only", {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"}, "rsa-sha2-512"},
        {"RSA with SHA-256 only", {"ssh-rsa", "rsa-sha2-256"}, "rsa-sha2-256"},
        {"an old server", {"ssh-dss", "ssh-rsa"}, "ssh-rsa"},
        {"DSA only", {"ssh-dss"}, "ssh-dss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        KexInit server = clientOffer(false);
        server.hostKey = c.offered;
        auto chosen = negotiate(clientOffer(true), server);
        ASSERT_TRUE(chosen) << chosen.error().text();
        EXPECT_EQ(chosen->hostKey, c.chosen);
    }
}

}  // namespace
}  // namespace ssh::transport
