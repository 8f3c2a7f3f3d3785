// The real tarnovale.exe under Wine: started, driven through its window
// messages and ended as a user or the system would.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/utf.h"
#include "platform/tcp.h"
#include "program.h"
#include "support/screen.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/transfer.h"
#include "test_keys.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

const wchar_t storeKey[] = L"Software\\Corvix\\Client";

void clearStore() {
    // A test may have left the key unreadable: open it to everyone first.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, storeKey, 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR open;
        InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
        RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &open);
        RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, storeKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Corvix");
}

class StoreKey {
public:
    StoreKey() { RegCreateKeyExW(HKEY_CURRENT_USER, storeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr); }
    ~StoreKey() { RegCloseKey(key_); }

    void text(const std::string& name, const std::string& value) {
        const std::wstring wide = common::widen(value);
        RegSetValueExW(key_, common::widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                       DWORD((wide.size() + 1) * sizeof(wchar_t)));
    }
    void number(const std::string& name, DWORD value) {
        RegSetValueExW(key_, common::widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    // The type of a stored value, or REG_NONE when it is not there.
    DWORD type(const std::string& name) {
        DWORD type = REG_NONE;
        if (RegQueryValueExW(key_, common::widen(name).c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) {
            return REG_NONE;
        }
        return type;
    }
    std::string readText(const std::string& name) {
        wchar_t value[512] = {};
        DWORD size = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        RegQueryValueExW(key_, common::widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        return common::narrow(value);
    }

private:
    HKEY key_ = nullptr;
};

// One forward record as a user might have left it: the private key in plain
// PEM text, no public key yet.
void storeForward(const std::string& server, const std::string& key, std::uint16_t localPort,
                  std::uint16_t remotePort, int index = 0) {
    StoreKey store;
    const std::string prefix = "Server." + std::to_string(index) + ".";
    store.number("ServerCount", DWORD(index + 1));
    store.text(prefix + "Server", server);
    store.text(prefix + "PrivateKey", key);
    store.number(prefix + "LocalPort", localPort);
    store.number(prefix + "RemotePort", remotePort);
    store.text(prefix + "TunnelType", "Forward");
}

// `bytes` sent through 127.0.0.1:`port` come back unchanged.
::testing::AssertionResult echoesThrough(std::uint16_t port, std::size_t bytes) {
    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(port), 10s);
    if (!connection) return ::testing::AssertionFailure() << connection.error().text();
    const auto outcome = testsupport::roundTrip(**connection, bytes, 5);
    if (!outcome.matches) return ::testing::AssertionFailure() << outcome.received << " bytes back: " << outcome.error;
    return ::testing::AssertionSuccess();
}

// As echoesThrough, tried again until it succeeds or `maxWait` has passed:
// for a tunnel that is being brought up again.
::testing::AssertionResult echoesWithin(std::uint16_t port, std::size_t bytes, std::chrono::milliseconds maxWait) {
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    for (;;) {
        auto outcome = echoesThrough(port, bytes);
        if (outcome || std::chrono::steady_clock::now() >= deadline) return outcome;
        std::this_thread::sleep_for(200ms);
    }
}

bool portIsFree(std::uint16_t port) {
    return platform::TcpListener::listen("127.0.0.1:" + std::to_string(port)).has_value();
}

const std::string startLines = "Tarnovale starting...\ninitialization complete, starting tray\n";

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() { clearStore(); }
    ~ProgramTest() override { clearStore(); }

    // The sshd that scripts/test started, and its client key.
    bool haveServer() {
        const char* address = std::getenv("TARNOVALE_SSHD_ADDRESS");
        const char* keyFile = std::getenv("TARNOVALE_SSHD_KEY_FILE");
        if (address == nullptr || keyFile == nullptr) return false;
        serverAddress = address;
        serverKey = testsupport::readFile(keyFile);
        return !serverKey.empty();
    }

    std::string serverAddress;
    std::string serverKey;
};

TEST_F(ProgramTest, ASecondStartExitsAtOnceWhileTheFirstKeepsRunning) {
    auto first = Program::start();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->waitForStart(30s)) << first->standardError();
    EXPECT_EQ(first->standardError(), startLines);  // each line as it happens

    auto second = Program::start();
    ASSERT_TRUE(second) << "CreateProcess error " << GetLastError();
    EXPECT_EQ(second->waitForExit(30s), std::optional<DWORD>(0));
    EXPECT_EQ(second->standardError(), "Tarnovale starting...\nanother instance already running\n");
    EXPECT_TRUE(second->waitForWindow(0ms) == nullptr);
    EXPECT_TRUE(first->running());
    EXPECT_EQ(first->tooltip(), "Tarnovale - 0/0 connected");

    // Closing the window, as taskkill does, is the orderly exit.
    PostMessageW(first->waitForWindow(0ms), WM_CLOSE, 0, 0);
    EXPECT_EQ(first->waitForExit(15s), std::optional<DWORD>(0));
    EXPECT_EQ(first->standardError(), startLines + "tray exited\n");

    // With the first gone, the next start is the first instance again.
    auto third = Program::start();
    ASSERT_TRUE(third);
    ASSERT_TRUE(third->waitForStart(30s)) << third->standardError();
    EXPECT_EQ(third->exitByMenu(15s), std::optional<DWORD>(0));
    EXPECT_EQ(third->standardError(), startLines + "tray exited\n");
}

TEST_F(ProgramTest, AnAutoEnabledServerComesUpByItselfAndTaskkillEndsItInOrder) {
    if (!haveServer()) GTEST_SKIP() << "no sshd handed over by scripts/test";
    testsupport::EchoServer echo;
    const std::uint16_t localPort = testsupport::freeLoopbackPort();
    storeForward(serverAddress, serverKey, localPort, echo.port());
    StoreKey().number("AutoEnable", 1);

    auto program = Program::start();
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->waitForStart(30s)) << program->standardError();
    ASSERT_TRUE(program->waitForTooltip("Tarnovale - 1/1 connected", 30s)) << program->tooltip();
    EXPECT_TRUE(echoesThrough(localPort, 1 << 20));

    // The plain key was protected when the derived public key was stored.
    StoreKey store;
    EXPECT_EQ(store.type("Server.0.PrivateKey"), DWORD(REG_BINARY));
    EXPECT_EQ(store.readText("Server.0.PublicKey").rfind("ssh-ed25519 ", 0), 0u);

    // The icon is on the screen, in the colour of "all connected".
    const auto screen = testsupport::captureScreen();
    ASSERT_FALSE(screen.pixels.empty());
    (void)testsupport::requestScreenshot("tray-connected");
    EXPECT_GT(screen.count({0, 180, 0}), 10);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(runCommand(L"taskkill.exe /pid " + std::to_wstring(program->pid()), 30s), std::optional<DWORD>(0));
    EXPECT_EQ(program->waitForExit(15s), std::optional<DWORD>(0));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    EXPECT_TRUE(portIsFree(localPort));
    EXPECT_EQ(program->standardError(), startLines + "tray exited\n");
}

TEST_F(ProgramTest, RestartReconnectsAndExitChosenTwiceEndsTheProgramOnce) {
    if (!haveServer()) GTEST_SKIP() << "no sshd handed over by scripts/test";
    testsupport::EchoServer echo;
    const std::uint16_t localPort = testsupport::freeLoopbackPort();
    storeForward(serverAddress, serverKey, localPort, echo.port());
    StoreKey().number("AutoEnable", 0);

    auto program = Program::start();
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->waitForStart(30s)) << program->standardError();
    ASSERT_TRUE(program->waitForTooltip("Tarnovale - 0/1 connected", 10s)) << program->tooltip();
    // With auto-enable off, the one way to connect.
    ASSERT_TRUE(program->chooseUntil(
        restartItem, [&] { return program->tooltip() == "Tarnovale - 1/1 connected"; }, 5s, 30s))
        << program->tooltip();

    // A connection through the old tunnel ends with it; a new one gets through.
    auto open = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(localPort), 10s);
    ASSERT_TRUE(open) << open.error().text();
    ASSERT_TRUE(echoesThrough(localPort, 1000));
    program->choose(restartItem);
    // The read ends when the tunnel closes the connection; should it never
    // do so, the connection is closed here after 15 s and the test fails.
    std::atomic<bool> readEnded{false};
    std::atomic<bool> gaveUp{false};
    std::jthread limit([&](std::stop_token stop) {
        for (int i = 0; i < 150 && !readEnded && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
        if (!readEnded) {
            gaveUp = true;
            (*open)->close();
        }
    });
    std::uint8_t byte = 0;
    const auto readAfterRestart = (*open)->read(std::span(&byte, 1));
    readEnded = true;
    limit.request_stop();
    limit.join();
    EXPECT_FALSE(gaveUp) << "the connection through the old tunnel stayed open";
    EXPECT_TRUE(!readAfterRestart || *readAfterRestart == 0);
    EXPECT_TRUE(echoesWithin(localPort, 1000, 30s));
    EXPECT_TRUE(program->waitForTooltip("Tarnovale - 1/1 connected", 5s)) << program->tooltip();

    ASSERT_TRUE(program->chooseFromMenu(exitItem));
    program->choose(exitItem);
    EXPECT_EQ(program->waitForExit(15s), std::optional<DWORD>(0));
    EXPECT_TRUE(portIsFree(localPort));
    EXPECT_EQ(program->standardError(), startLines + "tray exited\n");
}

TEST_F(ProgramTest, ServersThatCannotConnectLeaveTheProgramRunningAndTheStoreWhole) {
    StoreKey store;
    // Nothing listens on port 22 of this address; the second key is not a key.
    storeForward("127.0.0.254", std::string(config::testkeys::rsaPrivateKey), 40001, 40002, 0);
    storeForward("127.0.0.253", "not a key at all", 40003, 40004, 1);
    store.number("AutoEnable", 1);

    auto program = Program::start();
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->waitForStart(30s)) << program->standardError();
    ASSERT_TRUE(program->waitForTooltip("Tarnovale - 0/2 connected", 10s)) << program->tooltip();
    std::this_thread::sleep_for(3s);  // the attempts fail meanwhile
    EXPECT_TRUE(program->running());
    EXPECT_EQ(program->tooltip(), "Tarnovale - 0/2 connected");

    program->choose(exitItem);
    EXPECT_EQ(program->waitForExit(15s), std::optional<DWORD>(0));
    StoreKey after;
    EXPECT_EQ(after.readText("Server.0.Server"), "127.0.0.254");
    EXPECT_EQ(after.readText("Server.1.Server"), "127.0.0.253");
}

TEST_F(ProgramTest, AStoreThatCannotBeReadShowsNoServers) {
    {
        StoreKey store;
        store.number("ServerCount", 1);
        store.text("Server.0.Server", "127.0.0.254");
    }
    // Nobody may read the key: an empty access list.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, storeKey, 0, WRITE_DAC | READ_CONTROL, &key), ERROR_SUCCESS);
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    ACL empty;
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
    RegCloseKey(key);
    HKEY probe = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, storeKey, 0, KEY_QUERY_VALUE, &probe);
    if (opened == ERROR_SUCCESS) {
        RegCloseKey(probe);
        GTEST_SKIP() << "this registry does not enforce access lists";
    }

    auto program = Program::start();
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->waitForStart(30s)) << program->standardError();
    EXPECT_TRUE(program->waitForTooltip("Tarnovale - 0/0 connected", 10s)) << program->tooltip();
    EXPECT_EQ(program->exitByMenu(15s), std::optional<DWORD>(0)) << program->standardError();
}

}  // namespace
}  // namespace apptest
