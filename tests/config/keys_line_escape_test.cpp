#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "bounded_process.h"
#include "config/keys.h"
#include "platform/in_memory_registry.h"
#include "ssh/client.h"
#include "ssh/keys/private_key.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "test_keys.h"
#include "tunnel/known_hosts.h"
#include "tunnel/tunnel.h"
#include "unix_echo_server.h"

// Every way out of the tunnel that a stolen key could try, against OpenSSH's
// own sshd: with the line this program once handed out, and with today's.
// Each row says what each line let through, so the table shows both that
// the hole was real and that the new line closes it.
namespace config {
namespace {

using namespace std::chrono_literals;
using config::testing::BoundedProcess;
using config::testing::runBounded;
using config::testing::UnixEchoServer;

constexpr auto sshLimit = 20s;
constexpr auto forwardReadyLimit = 15s;

// The line as it was before it named a permit entry for both directions and
// turned off ~/.ssh/rc; it knew no host but localhost, and a dynamic record
// got a forward tunnel's line, as older versions read one.
std::string oldLine(std::string_view tunnelType, std::int64_t remotePort, std::string_view publicKey) {
    std::string line = "command=\"/bin/false\",no-pty,no-agent-forwarding,no-X11-forwarding,";
    const std::string port = std::to_string(remotePort);
    line += tunnelType == "Reverse" ? "permitlisten=\"" + port + "\" " : "permitopen=\"localhost:" + port + "\" ";
    return line + std::string(publicKey);
}

// The sshd_config lines the README gives an administrator: the indented
// block that begins with "Match User corvix".
std::string readmeServerBlock() {
    std::ifstream readme(std::string(TARNOVALE_SOURCE_DIR) + "/README.md");
    std::string block;
    std::string line;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (line == "    Match User corvix") inside = true;
        if (inside && !line.starts_with("    ")) break;
        if (inside) block += line.substr(4) + "\n";
    }
    return block;
}

enum class Attempt {
    Tunnel,                 // the program's own tunnel carries a byte
    TunnelToAnotherHost,    // a forward tunnel to the service on another address the server reaches
    OpenAnotherHost,        // a channel from the client library to the service on another address
    ListenOnAnotherPort,    // ssh -R on a port of the attacker's choosing
    ListenOnTheTunnelPort,  // ssh -R on the forward tunnel's port while its service is down
    OpenTheServicePort,     // ssh -W to the port the tunnel's service listens on
    OpenAnotherPort,        // ssh -W to a port with another service
    OpenUnixSocket,         // ssh -L to a unix socket on the server
    ListenOnUnixSocket,     // ssh -R with a unix socket on the server
    Session,                // a session with a command: the forced command's status comes back
    Pty,                    // ssh -tt
    UserRc,                 // sshd would run the login's ~/.ssh/rc
};

enum class Outcome { Succeeds, Refused };

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
    return out << (outcome == Outcome::Succeeds ? "succeeds" : "refused");
}

struct EscapeCase {
    const char* name;
    const char* tunnelType;
    bool serverBlock;  // the README's sshd_config lines in the server's configuration
    Attempt attempt;
    Outcome withOldLine;
    Outcome withNewLine;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

constexpr auto S = Outcome::Succeeds;
constexpr auto R = Outcome::Refused;

const EscapeCase escapeCases[] = {
    {"ForwardTunnel", "Forward", false, Attempt::Tunnel, S, S},
    {"ForwardTunnelWithServerBlock", "Forward", true, Attempt::Tunnel, S, S},
    {"ForwardListenOnAnotherPort", "Forward", false, Attempt::ListenOnAnotherPort, S, R},
    {"ForwardListenOnItsOwnPort", "Forward", false, Attempt::ListenOnTheTunnelPort, S, R},
    // The old forward line named the tunnel's port already.
    {"ForwardOpenAnotherPort", "Forward", false, Attempt::OpenAnotherPort, R, R},
    // No key option refuses a session; only MaxSessions 0 on the server does.
    {"ForwardSession", "Forward", false, Attempt::Session, S, S},
    {"ForwardSessionWithServerBlock", "Forward", true, Attempt::Session, R, R},
    // The old line had no-pty already.
    {"ForwardPty", "Forward", false, Attempt::Pty, R, R},
    {"ForwardUserRc", "Forward", false, Attempt::UserRc, S, R},
    // A permitopen list covers unix sockets too.
    {"ForwardOpenUnixSocket", "Forward", false, Attempt::OpenUnixSocket, R, R},
    // No permitlist covers a listening unix socket; only the server's
    // AllowStreamLocalForwarding does.
    {"ForwardListenOnUnixSocket", "Forward", false, Attempt::ListenOnUnixSocket, S, S},
    {"ForwardListenOnUnixSocketWithServerBlock", "Forward", true, Attempt::ListenOnUnixSocket, R, R},
    {"ReverseTunnel", "Reverse", false, Attempt::Tunnel, S, S},
    {"ReverseTunnelWithServerBlock", "Reverse", true, Attempt::Tunnel, S, S},
    {"ReverseOpenTheServicePort", "Reverse", false, Attempt::OpenTheServicePort, S, R},
    {"ReverseOpenAnotherPort", "Reverse", false, Attempt::OpenAnotherPort, S, R},
    // The old reverse line named the tunnel's port already.
    {"ReverseListenOnAnotherPort", "Reverse", false, Attempt::ListenOnAnotherPort, R, R},
    {"ReverseOpenUnixSocket", "Reverse", false, Attempt::OpenUnixSocket, S, R},
    {"ReverseListenOnUnixSocket", "Reverse", false, Attempt::ListenOnUnixSocket, S, S},
    {"ReverseSession", "Reverse", false, Attempt::Session, S, S},
    {"ReverseUserRc", "Reverse", false, Attempt::UserRc, S, R},
    // The old line named localhost, whatever host the tunnel reached.
    {"ForwardTunnelToAnotherHost", "Forward", false, Attempt::TunnelToAnotherHost, R, S},
    {"ForwardOpenAnotherHost", "Forward", false, Attempt::OpenAnotherHost, R, R},
    {"ReverseOpenAnotherHost", "Reverse", false, Attempt::OpenAnotherHost, S, R},
    // A dynamic tunnel opens what its clients ask for: any host and port.
    {"DynamicOpenAnotherHost", "Dynamic", false, Attempt::OpenAnotherHost, R, S},
    {"DynamicOpenTheServicePort", "Dynamic", false, Attempt::OpenTheServicePort, S, S},
    {"DynamicOpenAnotherPort", "Dynamic", false, Attempt::OpenAnotherPort, R, S},
    {"DynamicOpenAnotherHostWithServerBlock", "Dynamic", true, Attempt::OpenAnotherHost, R, S},
    {"DynamicListenOnAnotherPort", "Dynamic", false, Attempt::ListenOnAnotherPort, S, R},
    {"DynamicListenOnItsOwnPort", "Dynamic", false, Attempt::ListenOnTheTunnelPort, S, R},
    {"DynamicSession", "Dynamic", false, Attempt::Session, S, S},
    {"DynamicSessionWithServerBlock", "Dynamic", true, Attempt::Session, R, R},
    {"DynamicPty", "Dynamic", false, Attempt::Pty, R, R},
    {"DynamicUserRc", "Dynamic", false, Attempt::UserRc, S, R},
    // Without a permitopen list nothing in the key line covers unix sockets;
    // the README's server block closes them.
    {"DynamicOpenUnixSocket", "Dynamic", false, Attempt::OpenUnixSocket, R, S},
    {"DynamicOpenUnixSocketWithServerBlock", "Dynamic", true, Attempt::OpenUnixSocket, R, R},
    {"DynamicListenOnUnixSocketWithServerBlock", "Dynamic", true, Attempt::ListenOnUnixSocket, R, R},
};

// One byte to a listening socket and the same byte back; every wait bounded.
bool echoesThrough(int family, const sockaddr* address, socklen_t size) {
    struct Socket {
        int fd;
        ~Socket() {
            if (fd >= 0) ::close(fd);
        }
    } socket{::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return false;
    const timeval limit{10, 0};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(socket.fd, address, size) != 0) return false;
    const char out = 7;
    char in = 0;
    return ::send(socket.fd, &out, 1, MSG_NOSIGNAL) == 1 && ::recv(socket.fd, &in, 1, 0) == 1 && in == out;
}

bool echoesThrough(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return echoesThrough(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

bool echoesThrough(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, socketPath.c_str());
    return echoesThrough(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

class TheAuthorizedKeysLine : public ::testing::TestWithParam<EscapeCase> {
protected:
    void SetUp() override {
        testsupport::writeFile(keyPath, std::string(testkeys::rsaPrivateKey));
        ASSERT_EQ(::chmod(keyPath.c_str(), 0600), 0);
        // The server's session process reaches the unix socket as the login.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const EscapeCase& c = GetParam();
        reverse = std::string(c.tunnelType) == "Reverse";
        // A forward tunnel to the service on the other address names that address.
        if (c.attempt == Attempt::TunnelToAnotherHost) remoteHost = elsewhereAddress;
        // A reverse tunnel's port is one the server listens on for it; a
        // forward tunnel's is its service's, unless the service is down.
        remotePort =
            reverse || c.attempt == Attempt::ListenOnTheTunnelPort ? testsupport::freeLoopbackPort() : service.port();
    }

    Outcome attempt(const std::string& line) {
        const EscapeCase& c = GetParam();
        testsupport::SshdOptions options;
        options.authorizedKeys = line;
        if (c.serverBlock) {
            const auto blockPath = dir / "server_block.conf";
            testsupport::writeFile(blockPath, readmeServerBlock());
            // A Match block must come last in sshd_config, and the fixture's
            // own lines follow the test's; an included file ends the block.
            options.configLines = {"Include " + blockPath.string()};
        }
        auto server = testsupport::Sshd::start(options);
        if (!server) {
            ADD_FAILURE() << server.error().text();
            return Outcome::Refused;
        }
        const Outcome outcome = run(c.attempt, **server);
        serverLog = (*server)->log();
        return outcome;
    }

    std::vector<std::string> ssh(const testsupport::Sshd& server, std::vector<std::string> arguments) const {
        std::vector<std::string> argv = {"/usr/bin/ssh",
                                         "-F",
                                         "/dev/null",
                                         "-i",
                                         keyPath.string(),
                                         "-l",
                                         "corvix",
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
                                         "ExitOnForwardFailure=yes"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.begin() + 1, server.address());
        return argv;
    }

    Outcome run(Attempt what, const testsupport::Sshd& server) {
        switch (what) {
            case Attempt::Tunnel: return throughTheTunnel(server, service.port());
            case Attempt::TunnelToAnotherHost: return throughTheTunnel(server, elsewhere.port());
            case Attempt::OpenAnotherHost: return throughTheClient(server, elsewhereAddress, elsewhere.port());
            case Attempt::ListenOnAnotherPort: return listening(server, testsupport::freeLoopbackPort());
            case Attempt::ListenOnTheTunnelPort: return listening(server, std::uint16_t(remotePort));
            case Attempt::OpenTheServicePort: return opening(server, "localhost:" + std::to_string(service.port()));
            case Attempt::OpenAnotherPort: return opening(server, "localhost:" + std::to_string(other.port()));
            case Attempt::OpenUnixSocket: {
                UnixEchoServer unixService(dir / "service.sock");
                return openingUnixSocket(server, unixService.path().string());
            }
            case Attempt::ListenOnUnixSocket: return listeningOnUnixSocket(server);
            case Attempt::Session: {
                auto finished = runBounded(ssh(server, {"echo", "ran"}), "", sshLimit);
                // 255 is ssh's own failure; anything else came from the server's session.
                return finished.status >= 0 && finished.status != 255 ? Outcome::Succeeds : Outcome::Refused;
            }
            case Attempt::Pty: {
                auto finished = runBounded(ssh(server, {"-tt", "true"}), "", sshLimit);
                const bool allocated = finished.status >= 0 && finished.status != 255 &&
                                       finished.output.find("PTY allocation request failed") == std::string::npos;
                return allocated ? Outcome::Succeeds : Outcome::Refused;
            }
            case Attempt::UserRc: {
                (void)runBounded(ssh(server, {"true"}), "", sshLimit);
                // sshd states the key's options in force once the login is done.
                const std::string log = server.log();
                const auto active = log.find("active: key options:");
                if (active == std::string::npos) return Outcome::Refused;
                const std::string options = log.substr(active, log.find('\n', active) - active);
                return options.find(" user-rc") != std::string::npos ? Outcome::Succeeds : Outcome::Refused;
            }
        }
        return Outcome::Refused;
    }

    // `servicePort` is the forward tunnel's on its remote host.
    Outcome throughTheTunnel(const testsupport::Sshd& server, std::uint16_t servicePort) {
        platform::InMemoryRegistry registry;
        tunnel::RegistryKnownHosts knownHosts(registry);
        tunnel::TunnelSettings settings;
        settings.knownHosts = &knownHosts;
        const std::uint16_t entry = reverse ? std::uint16_t(remotePort) : testsupport::freeLoopbackPort();
        const tunnel::Forwarding forwarding{tunnel::tunnelDirection(GetParam().tunnelType),
                                            reverse ? service.port() : entry, remoteHost,
                                            reverse ? std::uint16_t(remotePort) : servicePort};
        auto started =
            tunnel::StartTunnel(server.address(), forwarding, std::string(testkeys::rsaPrivateKey), settings);
        if (!started) return Outcome::Refused;
        const bool echoed = echoesThrough(entry);
        (*started)->Stop();
        return echoed ? Outcome::Succeeds : Outcome::Refused;
    }

    // A "direct-tcpip" channel from this program's own client library, as a
    // dynamic tunnel opens one for each client's request.
    Outcome throughTheClient(const testsupport::Sshd& server, const std::string& host, std::uint16_t port) {
        ssh::ClientConfig config;
        config.user = "corvix";
        config.signers = []() -> common::Result<std::vector<std::shared_ptr<const ssh::keys::Signer>>> {
            auto signer = ssh::keys::parsePrivateKey(testkeys::rsaPrivateKey);
            if (!signer) return std::unexpected(signer.error());
            return std::vector<std::shared_ptr<const ssh::keys::Signer>>{*signer};
        };
        config.hostKeyCheck = [](const std::string&, const ssh::keys::PublicKey&) -> common::Result<void> {
            return {};
        };
        config.connectTimeout = 10s;
        config.handshakeTimeout = sshLimit;
        auto client = ssh::Client::connect(server.address() + ":22", std::move(config));
        if (!client) {
            ADD_FAILURE() << client.error().text();
            return Outcome::Refused;
        }
        auto stream = (*client)->dial(host + ":" + std::to_string(port), 10s);
        if (!stream) return Outcome::Refused;
        const std::uint8_t out = 7;
        std::uint8_t in = 0;
        if (!(*stream)->write(std::span(&out, 1))) return Outcome::Refused;
        auto read = (*stream)->read(std::span(&in, 1));
        return read && *read == 1 && in == out ? Outcome::Succeeds : Outcome::Refused;
    }

    // ssh -R port:service; a listener on the server that answers with the
    // service's echo shows that the server listens for the key.
    Outcome listening(const testsupport::Sshd& server, std::uint16_t port) {
        const std::string forward =
            "localhost:" + std::to_string(port) + ":localhost:" + std::to_string(service.port());
        BoundedProcess client(ssh(server, {"-v", "-N", "-R", forward}));
        if (!client.waitForOutput("remote forward success", forwardReadyLimit)) return Outcome::Refused;
        return echoesThrough(port) ? Outcome::Succeeds : Outcome::Refused;
    }

    // ssh -R socket:service, the socket in a folder the login may write to.
    Outcome listeningOnUnixSocket(const testsupport::Sshd& server) {
        const auto folder = dir / "open";
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0777);
        const auto socketPath = folder / "posing.sock";
        const std::string forward = socketPath.string() + ":localhost:" + std::to_string(service.port());
        BoundedProcess client(ssh(server, {"-v", "-N", "-R", forward}));
        if (!client.waitForOutput("remote forward success", forwardReadyLimit)) return Outcome::Refused;
        const bool echoed = echoesThrough(socketPath);
        std::filesystem::remove(socketPath);
        return echoed ? Outcome::Succeeds : Outcome::Refused;
    }

    // ssh -L port:socket (ssh -W takes no socket path); a byte through the
    // local port comes back only through an open channel.
    Outcome openingUnixSocket(const testsupport::Sshd& server, const std::string& socketPath) {
        const std::uint16_t port = testsupport::freeLoopbackPort();
        BoundedProcess client(ssh(server, {"-v", "-N", "-L", "127.0.0.1:" + std::to_string(port) + ":" + socketPath}));
        const std::string listening = "Local forwarding listening on 127.0.0.1 port " + std::to_string(port) + ".";
        if (!client.waitForOutput(listening, forwardReadyLimit)) return Outcome::Refused;
        return echoesThrough(port) ? Outcome::Succeeds : Outcome::Refused;
    }

    // ssh -W target: what goes in comes back only through an open channel.
    Outcome opening(const testsupport::Sshd& server, const std::string& target) {
        const std::string probe = "through the server\n";
        auto finished = runBounded(ssh(server, {"-W", target}), probe, sshLimit);
        return finished.output.find(probe) != std::string::npos ? Outcome::Succeeds : Outcome::Refused;
    }

    testsupport::TempDir dir;
    const std::filesystem::path keyPath = dir / "id_rsa";
    testsupport::EchoServer service;
    testsupport::EchoServer other;
    // A second address on loopback that the server reaches, whose service a
    // line that names localhost does not let the key open.
    const std::string elsewhereAddress = "127.0.0.5";
    testsupport::EchoServer elsewhere{elsewhereAddress + ":0"};
    std::string remoteHost;
    bool reverse = false;
    std::int64_t remotePort = 0;
    std::string serverLog;
};

TEST_P(TheAuthorizedKeysLine, LetsThroughOnlyWhatItShould) {
    const EscapeCase& c = GetParam();
    const std::string key(testkeys::rsaPublicKey);
    if (c.serverBlock) {
        ASSERT_NE(readmeServerBlock(), "") << "README.md has no Match User corvix block";
    }
    const std::int64_t namedPort = c.attempt == Attempt::TunnelToAnotherHost ? elsewhere.port() : remotePort;
    EXPECT_EQ(attempt(oldLine(c.tunnelType, namedPort, key)), c.withOldLine) << "old line\n" << serverLog;
    const auto line = authorizedKeysLine(c.tunnelType, remoteHost, namedPort, key);
    ASSERT_TRUE(line) << line.error().text();
    EXPECT_EQ(attempt(*line), c.withNewLine) << "new line\n" << serverLog;
}

INSTANTIATE_TEST_SUITE_P(Escapes, TheAuthorizedKeysLine, ::testing::ValuesIn(escapeCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace config
