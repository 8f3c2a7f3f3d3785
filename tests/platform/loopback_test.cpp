#include "platform/loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/native_socket.h"
#include "support/free_port.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string loopbackText(int family, std::uint16_t port) {
    return (family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
}

// What another program asks for when it wants a port that is not free:
// address reuse on Windows, where it lets a socket bind a port another one
// listens on unless that one holds it exclusively; on Linux, port reuse as
// well, which lets sockets share a port when each of them asks for it.
enum class Sharing { none, asked };

// A socket of another local user's program, bound to a loopback address at
// `port` and listening there when it could bind.
class OtherProgramSocket {
public:
    OtherProgramSocket(int family, std::uint16_t port, Sharing sharing)
        : handle_(::socket(family, SOCK_STREAM, IPPROTO_TCP)) {
        if (handle_ == detail::invalidSocket) return;
        int on = 1;
        if (family == AF_INET6) {
            setsockopt(handle_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
        }
        if (sharing == Sharing::asked) {
            setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
#ifndef _WIN32
            setsockopt(handle_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
#endif
        }
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            v6->sin6_addr = in6addr_loopback;
            length = sizeof *v6;
        }
        bound_ = ::bind(handle_, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(handle_, 4) == 0;
    }
    ~OtherProgramSocket() {
        if (handle_ != detail::invalidSocket) detail::closeNativeSocket(handle_);
    }
    OtherProgramSocket(const OtherProgramSocket&) = delete;
    OtherProgramSocket& operator=(const OtherProgramSocket&) = delete;

    bool listening() const { return bound_; }

private:
    detail::NativeSocket handle_;
    bool bound_ = false;
};

bool underWine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

struct TakenCase {
    const char* name;
    int family;
    Sharing sharing;
};

const TakenCase takenCases[] = {
    {"127.0.0.1", AF_INET, Sharing::none},
    {"127.0.0.1, asking to share", AF_INET, Sharing::asked},
    {"::1", AF_INET6, Sharing::none},
    {"::1, asking to share", AF_INET6, Sharing::asked},
};

TEST(Loopback, ListensOnBothFamiliesAtOnePort) {
    auto listening = listenOnLoopback(0);
    ASSERT_TRUE(listening) << listening.error().text();
    ASSERT_EQ(listening->size(), 2u) << "this machine has IPv6 loopback";
    const std::uint16_t port = listening->front()->port();
    ASSERT_NE(port, 0);
    for (std::size_t i = 0; i < listening->size(); ++i) {
        const int family = i == 0 ? AF_INET : AF_INET6;
        SCOPED_TRACE(loopbackText(family, port));
        EXPECT_EQ((*listening)[i]->port(), port);
        auto client = TcpConnection::connect(loopbackText(family, port), 5s);
        ASSERT_TRUE(client) << client.error().text();
        auto accepted = (*listening)[i]->accept();
        EXPECT_TRUE(accepted) << accepted.error().text();
    }
}

TEST(Loopback, AnAddressAlreadyTakenFailsTheListenNamingIt) {
    for (const TakenCase& c : takenCases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = testsupport::freeLoopbackPort();
        const OtherProgramSocket squatter(c.family, port, c.sharing);
        ASSERT_TRUE(squatter.listening());
        auto listening = listenOnLoopback(port);
        ASSERT_FALSE(listening) << "listened beside another program's socket";
        const std::string taken = loopbackText(c.family, port);
        EXPECT_TRUE(listening.error().text().starts_with(taken + " is already taken: listen tcp " + taken + ": bind: "))
            << listening.error().text();
        // What the failed listen had bound of the other family is let go.
        const int other = c.family == AF_INET ? AF_INET6 : AF_INET;
        EXPECT_TRUE(OtherProgramSocket(other, port, Sharing::none).listening()) << loopbackText(other, port);
    }
}

TEST(Loopback, NoOtherSocketCanTakeEitherAddressWhileWeListen) {
    if (underWine()) {
        // Linux beneath Wine lets no socket bind a port that one listens on,
        // whether or not the listener asked for exclusive use: only Windows
        // itself can show the option at work.
        GTEST_SKIP() << "Wine refuses the bind whether or not the listener holds its port exclusively";
    }
    for (const TakenCase& c : takenCases) {
        SCOPED_TRACE(c.name);
        auto listening = listenOnLoopback(0);
        ASSERT_TRUE(listening) << listening.error().text();
        const std::uint16_t port = listening->front()->port();
        EXPECT_FALSE(OtherProgramSocket(c.family, port, c.sharing).listening())
            << "another socket bound " << loopbackText(c.family, port);
    }
}

TEST(Loopback, ADialReachesTheServiceOnEitherFamilyAndPrefersIpv4) {
    struct Case {
        const char* name;
        std::vector<const char*> serviceHosts;
        std::size_t acceptedBy;  // the service's listener that the dial reaches
    };
    const Case cases[] = {
        {"IPv4 only", {"127.0.0.1"}, 0},
        {"IPv6 only", {"[::1]"}, 0},
        {"both", {"127.0.0.1", "[::1]"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = testsupport::freeLoopbackPort();
        std::vector<std::unique_ptr<TcpListener>> service;
        for (const char* host : c.serviceHosts) {
            auto listener = TcpListener::listen(std::string(host) + ":" + std::to_string(port));
            ASSERT_TRUE(listener) << listener.error().text();
            service.push_back(std::move(*listener));
        }
        auto dialled = connectToLoopback(port, 5s);
        ASSERT_TRUE(dialled) << dialled.error().text();
        const std::uint8_t byte = 1;
        ASSERT_TRUE((*dialled)->write(std::span(&byte, 1)));
        auto accepted = service[c.acceptedBy]->accept();
        ASSERT_TRUE(accepted) << accepted.error().text();
        std::uint8_t received = 0;
        auto n = (*accepted)->read(std::span(&received, 1));
        EXPECT_TRUE(n && *n == 1 && received == byte) << "the dial reached another listener";
    }
}

TEST(Loopback, ADialThatFindsNoServiceNamesBothAttempts) {
    const std::uint16_t port = testsupport::freeLoopbackPort();
    auto dialled = connectToLoopback(port, 5s);
    ASSERT_FALSE(dialled);
    const std::string text = dialled.error().text();
    EXPECT_TRUE(text.starts_with("dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: ")) << text;
    EXPECT_NE(text.find("; dial tcp [::1]:" + std::to_string(port) + ": connect: "), std::string::npos) << text;
}

}  // namespace
}  // namespace platform
