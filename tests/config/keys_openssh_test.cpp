#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/keys.h"
#include "support/process.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

// Generated keys in the hands of OpenSSH itself.
namespace config {
namespace {

class GeneratedKeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto generated = generateKeys();
        ASSERT_TRUE(generated) << generated.error().text();
        keys = std::move(*generated);
        testsupport::writeFile(keyPath, keys.privateKey);
        ASSERT_EQ(chmod(keyPath.c_str(), 0600), 0);
    }

    testsupport::TempDir dir;
    const std::filesystem::path keyPath = dir / "id_rsa";
    KeyPair keys;
};

TEST_F(GeneratedKeyFile, SshKeygenDerivesTheSamePublicKey) {
    auto printed = testsupport::run({"ssh-keygen", "-y", "-f", keyPath.string()});
    ASSERT_TRUE(printed) << printed.error().text();
    EXPECT_EQ(*printed, keys.publicKey);
}

TEST_F(GeneratedKeyFile, LogsInToOpenSshServer) {
    testsupport::SshdOptions options;
    options.authorizedKeys = keys.publicKey;
    auto server = testsupport::Sshd::start(options);
    ASSERT_TRUE(server) << server.error().text();
    auto login = testsupport::run({"ssh", "-F", "/dev/null", "-i", keyPath.string(), "-o", "IdentitiesOnly=yes", "-o",
                                   "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                                   "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10", "-o", "LogLevel=ERROR",
                                   "corvix@" + (*server)->address(), "true"});
    EXPECT_TRUE(login) << login.error().text() << "\n" << (*server)->log();
}

}  // namespace
}  // namespace config
