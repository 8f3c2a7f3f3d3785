// The configuration window with a real tray behind it and the sshd that
// scripts/test starts: the footer follows the tunnels, and a Save moves a
// running tunnel to the new settings.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog/dialog.h"
#include "dialog_driver.h"
#include "platform/tcp.h"
#include "recording_tray_layer.h"
#include "store_fixture.h"
#include "support/echo_server.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "tray/tray.h"
#include "tunnel/tunnel.h"

namespace dialogtest {
namespace {

using namespace std::chrono_literals;
using namespace dialog;

// Starts wait while held, so that the window's state right after a click
// can be seen before any tunnel changes it.
class StartGate {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [this] { return !held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
};

// The program's window, with the tray's requests to show it and to bring it
// to the front counted.
class CountedWindow final : public tray::ConfigDialog {
public:
    explicit CountedWindow(tray::ConfigDialog& window) : window_(window) {}

    void show(std::optional<std::int64_t> tab, tray::WindowRequests& tray) override {
        ++shows_;
        window_.show(tab, tray);
    }
    void focus(std::optional<std::int64_t> tab) override {
        ++focuses_;
        window_.focus(tab);
    }
    void refresh() override { window_.refresh(); }

    int shows() const { return shows_.load(); }
    int focuses() const { return focuses_.load(); }

private:
    tray::ConfigDialog& window_;
    std::atomic<int> shows_{0};
    std::atomic<int> focuses_{0};
};

// One byte through 127.0.0.1:`port` and back.
bool echoes(std::uint16_t port) {
    auto connection = platform::TcpConnection::connect("127.0.0.1:" + std::to_string(port), 5s);
    if (!connection) return false;
    const std::uint8_t out = 42;
    if (!(*connection)->write(std::span(&out, 1))) return false;
    std::uint8_t in = 0;
    auto got = (*connection)->read(std::span(&in, 1));
    return got && *got == 1 && in == out;
}

void clearStore() {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Corvix\\Client");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Corvix");
}

class DialogTrayTest : public ::testing::Test {
protected:
    DialogTrayTest() { clearStore(); }
    ~DialogTrayTest() override {
        tray.reset();
        clearStore();
    }

    void makeTray() {
        tray::TrayEnvironment environment;
        environment.configDialog = &countedWindow;  // the program's window, as the program hands it over
        environment.startTunnel = [this](const std::string& server, const tunnel::Forwarding& forwarding,
                                         const std::string& key) {
            gate.pass();
            return tunnel::StartTunnel(server, forwarding, key);
        };
        tray = std::make_unique<tray::Tray>(layer, std::move(environment));
    }

    Win32ConfigDialog configWindow;
    CountedWindow countedWindow{configWindow};
    StartGate gate;
    tray::testing::RecordingTrayLayer layer;
    std::unique_ptr<tray::Tray> tray;
};

TEST_F(DialogTrayTest, ConnectAllShowsItsCaptionOnceAndASaveMovesTheRunningTunnel) {
    const char* address = std::getenv("TARNOVALE_SSHD_ADDRESS");
    const char* keyFile = std::getenv("TARNOVALE_SSHD_KEY_FILE");
    if (address == nullptr || keyFile == nullptr) GTEST_SKIP() << "no sshd handed over by scripts/test";
    testsupport::EchoServer first;
    testsupport::EchoServer second;
    const std::uint16_t localPort = testsupport::freeLoopbackPort();
    config::ServerConfig record;
    record.Server = address;
    record.PrivateKey = testsupport::readFile(keyFile);
    record.LocalPort = localPort;
    record.RemotePort = first.port();
    ASSERT_TRUE(config::SaveServers({record}));
    ASSERT_TRUE(config::SaveAutoEnable(false));
    makeTray();

    DialogDriver dialog(tray.get());
    HWND button = dialog.control(connectAllButtonId);
    HWND footer = dialog.control(statusLabelId);
    EXPECT_EQ(windowText(button), "Connect All");
    EXPECT_EQ(windowText(footer), "0/1 connected");

    // The caption changes as the button is pressed, before any tunnel does,
    // and only for that refresh.
    gate.hold();
    ASSERT_TRUE(dialog.click(connectAllButtonId));
    EXPECT_EQ(windowText(button), "Connecting All..");
    EXPECT_EQ(windowText(footer), "0/1 connected");
    refreshConfigDialog();
    EXPECT_TRUE(waitUntil([&] { return windowText(button) == "Connect All"; }, 5s)) << windowText(button);
    gate.release();

    // Refreshes from the tray's threads follow the tunnel.
    ASSERT_TRUE(waitUntil([&] { return windowText(footer) == "1/1 connected"; }, 30s)) << windowText(footer);
    EXPECT_TRUE(waitUntil([&] { return windowText(button) == "Disconnect All"; }, 5s)) << windowText(button);
    ASSERT_TRUE(echoes(localPort));
    EXPECT_EQ(first.connectionsSeen(), 1);

    // A new remote port, saved: the running tunnel now goes there.
    dialog.type(dialog.page().remotePortEdit, std::to_string(second.port()));
    ASSERT_TRUE(dialog.click(firstSaveButtonId));
    EXPECT_TRUE(waitUntil([&] { return echoes(localPort) && second.connectionsSeen() > 0; }, 30s));
    EXPECT_EQ(first.connectionsSeen(), 1);

    // Turning auto-enable off stops nothing.
    SendMessageW(dialog.control(autoEnableBoxId), BM_SETCHECK, BST_CHECKED, 0);
    ASSERT_TRUE(dialog.click(autoEnableBoxId));
    SendMessageW(dialog.control(autoEnableBoxId), BM_SETCHECK, BST_UNCHECKED, 0);
    ASSERT_TRUE(dialog.click(autoEnableBoxId));
    EXPECT_EQ(config::LoadAutoEnable().value_or(true), false);
    EXPECT_EQ(tray->status().connected, 1);
    EXPECT_TRUE(echoes(localPort));

    ASSERT_TRUE(dialog.click(connectAllButtonId));
    EXPECT_TRUE(waitUntil([&] { return windowText(footer) == "0/1 connected"; }, 30s)) << windowText(footer);
    EXPECT_TRUE(waitUntil([&] { return windowText(button) == "Connect All"; }, 5s)) << windowText(button);
    EXPECT_TRUE(dialog.close());
}

// During the program's run the window reopens where it was left: its tab
// and its size.
TEST_F(DialogTrayTest, TheWindowReopensAtTheTabAndTheSizeItWasClosedWith) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward"), keyedRecord("b.example", 2, "Forward")}));
    const auto outerSize = [](HWND window) {
        RECT outer{};
        GetWindowRect(window, &outer);
        return std::pair{outer.right - outer.left, outer.bottom - outer.top};
    };
    WindowMemory memory;
    {
        DialogDriver dialog(nullptr, &memory);
        dialog.selectTab(1);
        ASSERT_TRUE(waitUntil([&] { return dialog.selectedTab() == 1; }, 5s));
        SetWindowPos(dialog.window(), nullptr, 0, 0, 620, 540, SWP_NOMOVE | SWP_NOZORDER);
        ASSERT_TRUE(dialog.close());
    }
    {
        DialogDriver dialog(nullptr, &memory);
        EXPECT_EQ(dialog.selectedTab(), 1);
        EXPECT_EQ(outerSize(dialog.window()), std::pair(620L, 540L));
        EXPECT_TRUE(dialog.close());
    }
    // A window that remembers nothing opens as the first did.
    DialogDriver dialog;
    EXPECT_EQ(dialog.selectedTab(), 0);
    EXPECT_EQ(outerSize(dialog.window()), std::pair(long(windowWidth), long(windowHeight)));
    EXPECT_TRUE(dialog.close());
}

TEST_F(DialogTrayTest, OpenTwiceShowsOneWindowAndBringsItToTheFront) {
    config::ServerConfig record;
    record.Server = "a.example";
    record.PrivateKey = "not used here";
    record.PublicKey = "ssh-rsa AAAA\n";
    ASSERT_TRUE(config::SaveServers({record}));
    makeTray();
    std::thread first([this] { tray->showConfigDialog(); });
    HWND window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = FindWindowW(windowClassName, windowTitle)) != nullptr; }, 30s));
    HWND elsewhere = CreateWindowExW(0, L"STATIC", L"elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(elsewhere);
    ASSERT_TRUE(waitUntil([&] { return GetForegroundWindow() == elsewhere; }, 5s));

    tray->showConfigDialog();  // returns at once: a window is open
    EXPECT_EQ(countedWindow.focuses(), 1) << "the tray does not take the window for open";
    EXPECT_EQ(countedWindow.shows(), 1);
    EXPECT_EQ(FindWindowExW(nullptr, window, windowClassName, windowTitle), nullptr);  // no second one
    EXPECT_TRUE(waitUntil([&] { return GetForegroundWindow() == window; }, 5s));

    // A minimised window comes back as it was.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(waitUntil([&] { return IsIconic(window) != FALSE; }, 5s));
    tray->showConfigDialog();
    EXPECT_TRUE(waitUntil([&] { return IsIconic(window) == FALSE && IsWindowVisible(window) != FALSE; }, 5s));

    DestroyWindow(elsewhere);
    PostMessageW(window, WM_CLOSE, 0, 0);
    first.join();

    // Closed, it is let go of: the next request opens a window again.
    std::thread again([this] { tray->showConfigDialog(); });
    HWND reopened = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (reopened = FindWindowW(windowClassName, windowTitle)) != nullptr; }, 30s));
    EXPECT_EQ(countedWindow.shows(), 2) << "the tray still takes the closed window for open";
    if (reopened != nullptr) PostMessageW(reopened, WM_CLOSE, 0, 0);
    again.join();
}

TEST_F(DialogTrayTest, TheTrayAndTheFooterShowEveryStoreWriteAndConnectAllWithNothingToStartLetsGoOfItsCaption) {
    config::ServerConfig hostless;  // no server typed yet: nothing to connect
    hostless.PrivateKey = "not used here";
    hostless.PublicKey = "ssh-rsa AAAA\n";
    ASSERT_TRUE(config::SaveServers({hostless}));
    ASSERT_TRUE(config::SaveAutoEnable(false));
    makeTray();
    DialogDriver dialog(tray.get());
    HWND footer = dialog.control(statusLabelId);
    HWND button = dialog.control(connectAllButtonId);

    ASSERT_TRUE(dialog.click(addButtonId));
    ASSERT_TRUE(dialog.waitUntilKeyed());
    EXPECT_TRUE(waitUntil([&] { return layer.lastTooltip() == "Tarnovale - 0/2 connected"; }, 10s))
        << layer.lastTooltip();
    EXPECT_EQ(windowText(footer), "0/2 connected");

    ASSERT_TRUE(dialog.click(connectAllButtonId));
    EXPECT_EQ(windowText(button), "Connect All");

    ASSERT_TRUE(dialog.clickAndAnswer(firstDeleteButtonId + 1, IDYES));
    ASSERT_TRUE(dialog.clickAndAnswer(firstDeleteButtonId + 0, IDYES));
    EXPECT_TRUE(waitUntil([&] { return layer.lastTooltip() == "Tarnovale - 0/0 connected"; }, 10s))
        << layer.lastTooltip();
    EXPECT_EQ(windowText(footer), "0/0 connected");
    EXPECT_TRUE(dialog.close());
}

TEST_F(DialogTrayTest, DeletingOneServerLeavesTheOtherServersTunnelCarrying) {
    const char* address = std::getenv("TARNOVALE_SSHD_ADDRESS");
    const char* keyFile = std::getenv("TARNOVALE_SSHD_KEY_FILE");
    if (address == nullptr || keyFile == nullptr) GTEST_SKIP() << "no sshd handed over by scripts/test";
    testsupport::EchoServer echo;
    std::vector<config::ServerConfig> records;
    std::vector<std::uint16_t> localPorts;
    for (int index = 0; index < 2; ++index) {
        config::ServerConfig record;
        record.Server = address;
        record.PrivateKey = testsupport::readFile(keyFile);
        localPorts.push_back(testsupport::freeLoopbackPort());
        record.LocalPort = localPorts.back();
        record.RemotePort = echo.port();
        records.push_back(record);
    }
    ASSERT_TRUE(config::SaveServers(records));
    ASSERT_TRUE(config::SaveAutoEnable(false));  // the second runs on although nothing would start it
    makeTray();
    DialogDriver dialog(tray.get());
    HWND footer = dialog.control(statusLabelId);
    ASSERT_TRUE(dialog.click(connectAllButtonId));
    ASSERT_TRUE(waitUntil([&] { return windowText(footer) == "2/2 connected"; }, 30s)) << windowText(footer);

    const auto question = dialog.clickAndAnswer(firstDeleteButtonId + 0, IDYES);
    ASSERT_TRUE(question);
    EXPECT_NE(question->find("tab 1"), std::string::npos) << *question;
    EXPECT_EQ(config::LoadServers().value_or(records).size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return windowText(footer) == "1/1 connected"; }, 30s)) << windowText(footer);
    EXPECT_TRUE(waitUntil([&] { return echoes(localPorts[1]); }, 30s));
    EXPECT_FALSE(echoes(localPorts[0]));
    EXPECT_TRUE(dialog.close());
}

}  // namespace
}  // namespace dialogtest
