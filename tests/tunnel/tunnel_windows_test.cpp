// The tunnel engine on Winsock, under Wine, against the sshd that scripts/test
// starts with scripts/sshd-fixture before the Windows suite; and the known
// hosts on the real registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <vector>

#include "common/utf.h"
#include "platform/in_memory_registry.h"
#include "platform/process_registry.h"
#include "platform/tcp.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/localhost_client.h"
#include "support/host_keys.h"
#include "support/temp_dir.h"
#include "support/transfer.h"
#include "tunnel/tunnel.h"

namespace tunnel {
namespace {

using namespace std::chrono_literals;

// The server scripts/test hands over, and a known-hosts store of the test's own.
class TunnelOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        const char* serverAddress = std::getenv("TARNOVALE_SSHD_ADDRESS");
        const char* keyFile = std::getenv("TARNOVALE_SSHD_KEY_FILE");
        if (serverAddress == nullptr || keyFile == nullptr) GTEST_SKIP() << "no sshd handed over by scripts/test";
        address = serverAddress;
        key = testsupport::readFile(keyFile);
        ASSERT_FALSE(key.empty()) << keyFile;
        settings.knownHosts = &knownHosts;
    }

    common::Result<std::shared_ptr<Tunnel>> start(std::uint16_t localPort, std::uint16_t remotePort, const char* type) {
        return StartTunnel(address, {tunnelDirection(type), localPort, "", remotePort}, key, settings);
    }

    std::string address;
    std::string key;
    platform::InMemoryRegistry registry;
    RegistryKnownHosts knownHosts{registry};
    TunnelSettings settings;
};

TEST_F(TunnelOnWindows, ForwardAndReverseCarryDataBothWays) {
    testsupport::EchoServer echo;
    for (const char* type : {"Forward", "Reverse"}) {
        const auto entry = testsupport::freeLoopbackPort();
        const bool reverse = std::string(type) == "Reverse";
        auto tunnel = reverse ? start(echo.port(), entry, type) : start(entry, echo.port(), type);
        ASSERT_TRUE(tunnel) << type << ": " << tunnel.error().text();
        auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 10s);
        ASSERT_TRUE(connection) << connection.error().text();
        constexpr std::size_t bytes = 8 * 1024 * 1024;
        const auto outcome = testsupport::roundTrip(**connection, bytes, 9);
        EXPECT_TRUE(outcome.matches) << type << ": " << outcome.received << " " << outcome.error;
        (*tunnel)->Stop();
    }
}

// Windows resolves "localhost" to ::1 first, so a forward tunnel must hold
// ::1 as well as 127.0.0.1, and a reverse one must find a service on either.
TEST_F(TunnelOnWindows, TheTunnelsMeetThisMachineOnBothLoopbacks) {
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto forward = start(entry, echo.port(), "Forward");
    ASSERT_TRUE(forward) << forward.error().text();
    for (const std::string host : {"127.0.0.1", "[::1]"}) {
        auto connection = platform::TcpConnection::connect(host + ":" + std::to_string(entry), 10s);
        ASSERT_TRUE(connection) << host << ": " << connection.error().text();
        EXPECT_TRUE(testsupport::roundTrip(**connection, 64 * 1024, 3).matches) << host;
    }
    auto throughName = testsupport::connectToLocalhostIpv6First(entry, 10s);
    ASSERT_TRUE(throughName) << throughName.error().text();
    EXPECT_TRUE(testsupport::roundTrip(**throughName, 64 * 1024, 4).matches);
    (*forward)->Stop();

    const auto squatted = testsupport::freeLoopbackPort();
    const std::string taken = "[::1]:" + std::to_string(squatted);
    auto squatter = platform::TcpListener::listen(taken);
    ASSERT_TRUE(squatter) << squatter.error().text();
    auto beside = start(squatted, echo.port(), "Forward");
    ASSERT_FALSE(beside) << "the tunnel listened beside " << taken;
    EXPECT_NE(beside.error().text().find(taken + " is already taken: listen tcp " + taken + ": bind: "),
              std::string::npos)
        << beside.error().text();

    testsupport::EchoServer onIpv6Only("[::1]:0");
    const auto remoteEntry = testsupport::freeLoopbackPort();
    auto reverse = start(onIpv6Only.port(), remoteEntry, "Reverse");
    ASSERT_TRUE(reverse) << reverse.error().text();
    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(remoteEntry), 10s);
    ASSERT_TRUE(connection) << connection.error().text();
    EXPECT_TRUE(testsupport::roundTrip(**connection, 64 * 1024, 5).matches);
    (*reverse)->Stop();
}

// A dynamic tunnel's SOCKS gate waits on Winsock's WSAPoll: a request sent a
// byte at a time is carried, a refused connect is answered, and Stop closes
// a client that is still negotiating.
TEST_F(TunnelOnWindows, ADynamicTunnelNegotiatesAndCarries) {
    using Bytes = std::vector<std::uint8_t>;
    testsupport::EchoServer echo;
    const auto entry = testsupport::freeLoopbackPort();
    auto tunnel = start(entry, 0, "Dynamic");
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    const auto connectTo = [](std::uint16_t port) {
        return Bytes{
            0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1, std::uint8_t(port >> 8), std::uint8_t(port & 0xFF)};
    };
    const auto receive = [](platform::TcpConnection& connection, std::size_t count) {
        Bytes got(count);
        std::size_t have = 0;
        while (have < count) {
            auto n = connection.read(std::span(got).subspan(have));
            if (!n || *n == 0) break;
            have += *n;
        }
        got.resize(have);
        return got;
    };
    const Bytes answered = {0x05, 0x00, 0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    const Bytes refused = {0x05, 0x00, 0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0};

    auto carried = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 10s);
    ASSERT_TRUE(carried) << carried.error().text();
    for (std::uint8_t byte : connectTo(echo.port())) ASSERT_TRUE((*carried)->write(std::span(&byte, 1)));
    EXPECT_EQ(receive(**carried, answered.size()), answered);
    EXPECT_TRUE(testsupport::roundTrip(**carried, 256 * 1024, 6).matches);

    auto turnedAway = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 10s);
    ASSERT_TRUE(turnedAway) << turnedAway.error().text();
    ASSERT_TRUE((*turnedAway)->write(connectTo(testsupport::freeLoopbackPort())));
    EXPECT_EQ(receive(**turnedAway, refused.size() + 1), refused);

    auto halfway = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(entry), 10s);
    ASSERT_TRUE(halfway) << halfway.error().text();
    const Bytes greeting = {0x05, 0x01, 0x00, 0x05};
    ASSERT_TRUE((*halfway)->write(greeting));
    EXPECT_EQ(receive(**halfway, 2), (Bytes{0x05, 0x00}));
    (*tunnel)->Stop();
    EXPECT_EQ(receive(**halfway, 1), Bytes{});
}

// What RegGetValueW reads of a value of HKEY_CURRENT_USER, as UTF-16
// characters with the zero characters that end the texts; empty when absent.
std::wstring readValue(const wchar_t* path, const std::wstring& name, DWORD type) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, path, name.c_str(), type, nullptr, data, &size) != ERROR_SUCCESS) return {};
    return std::wstring(data, size / sizeof(wchar_t));
}

// The known hosts' layout as Windows itself reads it: the first key where
// every version of the program looks, the proven ones in a multi-string.
TEST(KnownHostsOnWindows, TheLayoutIsWhatTheRegistryReads) {
    const std::string address = "layout.tarnovale.test:22";
    const std::wstring name = common::widen(address);
    const wchar_t* first = L"Software\\Corvix\\Client\\KnownHosts";
    const wchar_t* proven = L"Software\\Corvix\\Client\\KnownHosts\\Proven";
    const auto cleanUp = [&] {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, first, name.c_str());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, proven, name.c_str());
    };
    cleanUp();
    {
        RegistryKnownHosts hosts(platform::processRegistry());
        ASSERT_TRUE(hosts.check(address, testsupport::presentedKey(testsupport::hostKeyA)));
        ASSERT_TRUE(hosts.learn(
            address, testsupport::presentedKey(testsupport::hostKeyA),
            {testsupport::presentedKey(testsupport::hostKeyB), testsupport::presentedKey(testsupport::hostKeyC)}));
    }
    EXPECT_EQ(readValue(first, name, RRF_RT_REG_SZ), common::widen(testsupport::hostKeyA.line) + L'\0');
    EXPECT_EQ(
        readValue(proven, name, RRF_RT_REG_MULTI_SZ),
        common::widen(testsupport::hostKeyB.line) + L'\0' + common::widen(testsupport::hostKeyC.line) + L'\0' + L'\0');
    RegistryKnownHosts reopened(platform::processRegistry());
    EXPECT_TRUE(reopened.check(address, testsupport::presentedKey(testsupport::hostKeyC)));
    EXPECT_EQ(reopened.recorded(address).size(), 3u);
    cleanUp();
}

}  // namespace
}  // namespace tunnel
