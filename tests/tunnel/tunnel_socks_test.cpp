// A dynamic tunnel against the real sshd: real SOCKS clients through it, and
// local clients that misbehave, none of which touches the session or the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/alarm.h"
#include "platform/tcp.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tunnel_fixture.h"

namespace tunnel::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bigEndianPort(std::uint16_t port) { return {std::uint8_t(port >> 8), std::uint8_t(port & 0xFF)}; }

const Bytes greeting = {0x05, 0x01, 0x00};
const Bytes chosen = {0x05, 0x00};
Bytes connectTo127001(std::uint16_t port) { return Bytes{0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1} + bigEndianPort(port); }
Bytes reply5(std::uint8_t code) { return {0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0}; }

// A local client of the tunnel's port that the test drives byte by byte.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        auto connected = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(port), 5s);
        EXPECT_TRUE(connected) << connected.error().text();
        if (connected) connection_ = std::move(*connected);
    }
    bool send(const Bytes& bytes) { return connection_ && connection_->write(bytes).has_value(); }
    // Up to `count` bytes, fewer when the tunnel closes first; within
    // `limit`, after which the connection is closed here.
    Bytes receive(std::size_t count, std::chrono::milliseconds limit = 10s) {
        Bytes got;
        if (!connection_) return got;
        const common::Alarm alarm(std::chrono::steady_clock::now() + limit, [this] { connection_->close(); });
        std::uint8_t buffer[4096];
        while (got.size() < count) {
            auto n = connection_->read(std::span(buffer, std::min(sizeof buffer, count - got.size())));
            if (!n || *n == 0) break;
            got.insert(got.end(), buffer, buffer + *n);
        }
        return got;
    }
    // True when the tunnel closes the connection, with nothing more sent, within `limit`.
    bool closedWithin(std::chrono::milliseconds limit) {
        if (!connection_) return false;
        bool closedByTunnel = false;
        const common::Alarm alarm(std::chrono::steady_clock::now() + limit, [this] { connection_->close(); });
        std::uint8_t byte = 0;
        auto n = connection_->read(std::span(&byte, 1));
        closedByTunnel = n && *n == 0;
        return closedByTunnel;
    }

private:
    std::unique_ptr<platform::TcpConnection> connection_;
};

class DynamicTunnel : public TunnelTest {
protected:
    void startDynamic(TunnelSettings tunnelSettings) {
        ASSERT_NO_FATAL_FAILURE(startServer());
        entry = testsupport::freeLoopbackPort();
        auto started = StartTunnel(server->address(), Forwarding{TunnelDirection::dynamic, entry, "", 0}, key(),
                                   std::move(tunnelSettings));
        ASSERT_TRUE(started) << started.error().text();
        tunnel = std::move(*started);
    }

    // A CONNECT to the echo server carries bytes both ways.
    void expectEchoThrough(const testsupport::EchoServer& echo) {
        RawClient client(entry);
        const Bytes payload = {'p', 'i', 'n', 'g'};
        ASSERT_TRUE(client.send(greeting + connectTo127001(echo.port()) + payload));
        EXPECT_EQ(client.receive(2 + 10 + payload.size()), chosen + reply5(0x00) + payload);
    }

    std::uint16_t entry = 0;
    std::shared_ptr<Tunnel> tunnel;
};

TEST_F(DynamicTunnel, CurlFetchesAFileIntactThroughEachVersion) {
    ASSERT_NO_FATAL_FAILURE(startDynamic(settings()));
    testsupport::TempDir site;
    std::string content(3 * 1024 * 1024 + 7, '\0');
    std::mt19937 random(7);
    for (char& c : content) c = char(random());
    testsupport::writeFile(site / "file.bin", content);
    // On a port the system picks, which the server names once it listens:
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ...".
    auto http = testsupport::ChildProcess::spawn({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                                                  "127.0.0.1", "--directory", site.path().string()},
                                                 (site / "http.log").string());
    ASSERT_TRUE(http) << http.error().text();
    auto serving = (*http)->awaitLog("/) ...", 10s);
    ASSERT_TRUE(serving && *serving) << (*http)->log();
    std::smatch named;
    const std::string servingLine = (*http)->log();
    ASSERT_TRUE(std::regex_search(servingLine, named, std::regex("Serving HTTP on \\S+ port ([0-9]+) ")))
        << servingLine;
    const std::string port = named[1];

    const std::string proxy = "127.0.0.1:" + std::to_string(entry);
    const struct {
        const char* option;
        std::string url;
    } cases[] = {
        // The name goes to the server unresolved, which finds it on its loopback.
        {"--socks5-hostname", "http://localhost:" + port + "/file.bin"},
        {"--socks5", "http://127.0.0.1:" + port + "/file.bin"},
        {"--socks4a", "http://localhost:" + port + "/file.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        auto fetched =
            testsupport::run({"/usr/bin/curl", "--silent", "--show-error", "--max-time", "30", c.option, proxy, c.url});
        ASSERT_TRUE(fetched) << fetched.error().text();
        EXPECT_TRUE(*fetched == content) << "fetched " << fetched->size() << " bytes of " << content.size();
    }
    EXPECT_EQ(tunnel->State(), StateConnected);
}

TEST_F(DynamicTunnel, AnIpv6AddressAndSocks4ReachTheirHost) {
    ASSERT_NO_FATAL_FAILURE(startDynamic(settings()));
    testsupport::EchoServer echo6("[::1]:0");
    testsupport::EchoServer echo4;
    Bytes loopback6(16, 0);
    loopback6.back() = 1;
    const struct {
        const char* what;
        Bytes request;
        Bytes reply;
    } cases[] = {
        {"SOCKS5 to ::1", greeting + Bytes{0x05, 0x01, 0x00, 0x04} + loopback6 + bigEndianPort(echo6.port()),
         chosen + reply5(0x00)},
        {"SOCKS4 to 127.0.0.1",
         Bytes{0x04, 0x01} + bigEndianPort(echo4.port()) + Bytes{127, 0, 0, 1, 'u', 0},
         {0x00, 0x5A, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(entry);
        ASSERT_TRUE(client.send(c.request + Bytes{'h', 'i'}));
        EXPECT_EQ(client.receive(c.reply.size() + 2), c.reply + Bytes({'h', 'i'}));
    }
}

TEST_F(DynamicTunnel, AConnectToAPortNobodyListensOnIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startDynamic(settings()));
    RawClient client(entry);
    ASSERT_TRUE(client.send(greeting + connectTo127001(testsupport::freeLoopbackPort())));
    EXPECT_EQ(client.receive(2 + 10, 5s), chosen + reply5(0x05));
    EXPECT_TRUE(client.closedWithin(5s));
    // SOCKS4 has one code for every failure.
    RawClient old(entry);
    ASSERT_TRUE(old.send(Bytes{0x04, 0x01} + bigEndianPort(testsupport::freeLoopbackPort()) + Bytes{127, 0, 0, 1, 0}));
    EXPECT_EQ(old.receive(8, 5s), (Bytes{0x00, 0x5B, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(old.closedWithin(5s));
}

TEST_F(DynamicTunnel, MalformedClientsGetTheirFailureReplyAndAreClosedWhileOthersCarryOn) {
    TunnelSettings s = settings();
    s.socksRequestTimeout = 1s;
    ASSERT_NO_FATAL_FAILURE(startDynamic(s));
    testsupport::EchoServer echo;
    const Bytes refused4 = {0x00, 0x5B, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* what;
        Bytes sent;
        Bytes reply;
    } cases[] = {
        {"a greeting with no methods", {0x05, 0x00}, {0x05, 0xFF}},
        {"no authentication not offered", {0x05, 0x01, 0x02}, {0x05, 0xFF}},
        {"version 6", {0x06, 0x01, 0x00}, {}},
        {"a name of length 0", greeting + Bytes{0x05, 0x01, 0x00, 0x03, 0x00}, chosen + reply5(0x01)},
        {"port 0", greeting + connectTo127001(0), chosen + reply5(0x01)},
        {"BIND", greeting + Bytes{0x05, 0x02, 0x00, 0x01, 127, 0, 0, 1, 0, 80}, chosen + reply5(0x07)},
        {"UDP ASSOCIATE", greeting + Bytes{0x05, 0x03, 0x00, 0x01, 127, 0, 0, 1, 0, 80}, chosen + reply5(0x07)},
        {"an unknown address type", greeting + Bytes{0x05, 0x01, 0x00, 0x09}, chosen + reply5(0x08)},
        {"a SOCKS4 user id without its zero", Bytes{0x04, 0x01, 0x00, 0x50, 127, 0, 0, 1} + Bytes(400, 'u'), refused4},
        // Closed by the deadline, after the answer to its greeting.
        {"half a request, then nothing", greeting + Bytes{0x05, 0x01}, chosen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(entry);
        ASSERT_TRUE(client.send(c.sent));
        EXPECT_EQ(client.receive(c.reply.size(), 5s), c.reply);
        EXPECT_TRUE(client.closedWithin(5s));
        expectEchoThrough(echo);
    }
    {
        SCOPED_TRACE("a request split into one-byte writes");
        RawClient client(entry);
        for (std::uint8_t byte : greeting + connectTo127001(echo.port())) ASSERT_TRUE(client.send({byte}));
        EXPECT_EQ(client.receive(2 + 10), chosen + reply5(0x00));
        ASSERT_TRUE(client.send({'x'}));
        EXPECT_EQ(client.receive(1), Bytes{'x'});
    }
    SCOPED_TRACE("data sent before the reply is carried");
    expectEchoThrough(echo);
    EXPECT_EQ(tunnel->State(), StateConnected);
}

TEST_F(DynamicTunnel, ClientsBeyondTheLimitAreTurnedAwayWhileNegotiating) {
    TunnelSettings s = settings();
    s.maxForwardedConnections = 2;
    ASSERT_NO_FATAL_FAILURE(startDynamic(s));
    testsupport::EchoServer echo;
    RawClient first(entry);
    RawClient second(entry);
    ASSERT_TRUE(first.send({0x05}));
    ASSERT_TRUE(second.send({0x05}));
    RawClient third(entry);
    EXPECT_TRUE(third.closedWithin(5s));
}

TEST_F(DynamicTunnel, StopWithClientsMidNegotiationReturnsPromptly) {
    ASSERT_NO_FATAL_FAILURE(startDynamic(settings()));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<RawClient>(entry));
        ASSERT_TRUE(clients.back()->send(greeting + Bytes{0x05, 0x01, 0x00}));
    }
    for (auto& client : clients) ASSERT_EQ(client->receive(2), chosen);
    // The request deadline is 10 s: a Stop that waited for it would hold the alarm's test.
    std::atomic<bool> stoppedInTime{true};
    {
        const common::Alarm tooLate(std::chrono::steady_clock::now() + 5s, [&] { stoppedInTime = false; });
        tunnel->Stop();
    }
    EXPECT_TRUE(stoppedInTime);
    for (auto& client : clients) EXPECT_TRUE(client->closedWithin(5s));
}

}  // namespace
}  // namespace tunnel::testing
