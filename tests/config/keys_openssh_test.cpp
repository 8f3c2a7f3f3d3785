#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/keys.h"
#include "platform/in_memory_registry.h"
#include "platform/tcp.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "tunnel/known_hosts.h"
#include "tunnel/tunnel.h"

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
    auto login =
        testsupport::run({"ssh", "-F", "/dev/null", "-i", keyPath.string(), "-o", "IdentitiesOnly=yes", "-o",
                          "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                          "ConnectTimeout=10", "-o", "LogLevel=ERROR", "corvix@" + (*server)->address(), "true"});
    EXPECT_TRUE(login) << login.error().text() << "\n" << (*server)->log();
}

// The line the configuration window hands out, in OpenSSH's authorized_keys:
// the tunnel it was made for works, to localhost or to another host the
// server reaches (an IPv6 one in brackets, as sshd reads it), and the key
// runs no command. A dynamic tunnel's channels are the escape table's.
TEST_F(GeneratedKeyFile, TheRestrictedLineAllowsItsTunnelAndNoCommand) {
    using namespace std::chrono_literals;
    const struct {
        const char* type;
        const char* serviceAddress;  // where the echo listens
        const char* remoteHost;      // what the record names
    } cases[] = {
        {"Forward", "127.0.0.1:0", ""}, {"Forward", "127.0.0.5:0", "127.0.0.5"}, {"Forward", "[::1]:0", "::1"},
        {"Reverse", "127.0.0.1:0", ""}, {"Dynamic", "127.0.0.1:0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.serviceAddress);
        const bool reverse = std::string(c.type) == "Reverse";
        testsupport::EchoServer echo(c.serviceAddress);
        const std::uint16_t entry = testsupport::freeLoopbackPort();
        const std::uint16_t remotePort = reverse ? entry : echo.port();
        testsupport::SshdOptions options;
        auto line = authorizedKeysLine(c.type, c.remoteHost, remotePort, keys.publicKey);
        ASSERT_TRUE(line) << line.error().text();
        options.authorizedKeys = *line;
        auto server = testsupport::Sshd::start(options);
        ASSERT_TRUE(server) << server.error().text();

        if (std::string(c.type) != "Dynamic") {
            platform::InMemoryRegistry registry;
            tunnel::RegistryKnownHosts knownHosts(registry);
            tunnel::TunnelSettings settings;
            settings.knownHosts = &knownHosts;
            const tunnel::Forwarding forwarding{tunnel::tunnelDirection(c.type), reverse ? echo.port() : entry,
                                                c.remoteHost, remotePort};
            auto started = tunnel::StartTunnel((*server)->address(), forwarding, keys.privateKey, settings);
            ASSERT_TRUE(started) << started.error().text() << "\n" << (*server)->log();
            auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 10s);
            ASSERT_TRUE(connection) << connection.error().text();
            const std::uint8_t out = 7;
            ASSERT_TRUE((*connection)->write(std::span(&out, 1)));
            std::uint8_t in = 0;
            auto got = (*connection)->read(std::span(&in, 1));
            EXPECT_TRUE(got && *got == 1 && in == out) << (*server)->log();
            (*started)->Stop();
        }

        auto command = testsupport::run({"ssh",
                                         "-F",
                                         "/dev/null",
                                         "-i",
                                         keyPath.string(),
                                         "-o",
                                         "IdentitiesOnly=yes",
                                         "-o",
                                         "BatchMode=yes",
                                         "-o",
                                         "StrictHostKeyChecking=no",
                                         "-o",
                                         "UserKnownHostsFile=/dev/null",
                                         "-o",
                                         "ConnectTimeout=10",
                                         "-o",
                                         "LogLevel=ERROR",
                                         "corvix@" + (*server)->address(),
                                         "echo",
                                         "ran"});
        EXPECT_FALSE(command && command->find("ran") != std::string::npos);
        EXPECT_FALSE(command.has_value());  // /bin/false's status
    }
}

TEST(AuthorizedKeysLine, NamesWhatTheTunnelTypeOpensAndKeepsTheKeyLast) {
    const std::string key = "ssh-rsa AAAAB3 \n";
    const std::string options = "command=\"/bin/false\",restrict,port-forwarding,";
    const struct {
        const char* tunnelType;
        const char* remoteHost;
        std::int64_t remotePort;
        std::string line;
    } cases[] = {
        {"Forward", "", 8080, options + "permitopen=\"localhost:8080\",permitlisten=\"localhost:1\" " + key},
        {"Forward", "db.internal", 5432,
         options + "permitopen=\"db.internal:5432\",permitlisten=\"localhost:1\" " + key},
        {"Forward", "10.0.0.7", 80, options + "permitopen=\"10.0.0.7:80\",permitlisten=\"localhost:1\" " + key},
        {"Forward", "fd00::7", 443, options + "permitopen=\"[fd00::7]:443\",permitlisten=\"localhost:1\" " + key},
        {"Reverse", "", 2222, options + "permitopen=\"localhost:1\",permitlisten=\"localhost:2222\" " + key},
        // A reverse tunnel listens on the server's localhost whatever host a record holds.
        {"Reverse", "db.internal", 2222, options + "permitopen=\"localhost:1\",permitlisten=\"localhost:2222\" " + key},
        // Only the exact word makes a reverse line.
        {"reverse", "", 2222, options + "permitopen=\"localhost:2222\",permitlisten=\"localhost:1\" " + key},
        {"Forward", "", 1, options + "permitopen=\"localhost:1\",permitlisten=\"localhost:1\" " + key},
        {"Reverse", "", 65535, options + "permitopen=\"localhost:1\",permitlisten=\"localhost:65535\" " + key},
        // Opens anywhere; the port and host it stores are not its own.
        {"Dynamic", "db.internal", 5432, options + "permitlisten=\"localhost:1\" " + key},
        {"Dynamic", "", 0, options + "permitlisten=\"localhost:1\" " + key},
        {"dynamic", "", 8080, options + "permitopen=\"localhost:8080\",permitlisten=\"localhost:1\" " + key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tunnelType << " " << c.remoteHost << " " << c.remotePort);
        auto line = authorizedKeysLine(c.tunnelType, c.remoteHost, c.remotePort, key);
        ASSERT_TRUE(line) << line.error().text();
        EXPECT_EQ(*line, c.line);
    }
}

// A line without a port would let the key forward to and from anywhere.
TEST(AuthorizedKeysLine, APortThatIsNoPortIsRefused) {
    for (const std::int64_t port : {std::int64_t(0), std::int64_t(-1), std::int64_t(65536)}) {
        for (const char* type : {"Forward", "Reverse"}) {
            SCOPED_TRACE(testing::Message() << type << " " << port);
            auto line = authorizedKeysLine(type, "", port, "ssh-rsa AAAAB3 \n");
            ASSERT_FALSE(line) << *line;
            EXPECT_EQ(line.error().text(), "config: RemotePort " + std::to_string(port) + " out of range");
        }
    }
}

// A stored host that sshd would read as more of the option than a host: a
// quote would end permitopen's text and let the rest of the line through,
// "*" would permit every host.
TEST(AuthorizedKeysLine, AStoredHostThatIsNoHostIsRefused) {
    const struct {
        const char* host;
        std::string message;
    } cases[] = {
        {"*", "config: RemoteHost \"*\" has the character \"*\" in the host \"*\", which no host name holds."},
        {"db\",permitlisten=\"0.0.0.0:22",
         "config: RemoteHost \"db\\\",permitlisten=\\\"0.0.0.0:22\" has the character \"\\\"\" in the host "
         "\"db\\\",permitlisten=\\\"0.0.0.0:22\", which no host name holds."},
        {"db internal", "config: RemoteHost \"db internal\" has a space in the host \"db internal\"."},
        {"db:5432",
         "config: RemoteHost \"db:5432\" has the character \":\" in the host \"db:5432\", which no host name "
         "holds."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto line = authorizedKeysLine("Forward", c.host, 5432, "ssh-rsa AAAAB3 \n");
        ASSERT_FALSE(line) << *line;
        EXPECT_EQ(line.error().text(), c.message);
    }
}

}  // namespace
}  // namespace config
