// A server's page offers the question about its refused host key, so that no
// decision depends on a balloon: the real window and message box, a real tray
// over in-memory known hosts, and a starter that reaches no network.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/host_key_prompt.h"
#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog/dialog.h"
#include "dialog_driver.h"
#include "platform/in_memory_registry.h"
#include "platform/registry_values.h"
#include "recording_tray_layer.h"
#include "store_fixture.h"
#include "support/host_keys.h"
#include "support/screen.h"
#include "tray/host_key_prompt.h"
#include "tray/tray.h"

namespace dialogtest {
namespace {

using namespace std::chrono_literals;
using namespace dialog;
using testsupport::hostKeyA;
using testsupport::hostKeyB;
using testsupport::presentedKey;

RECT clientRect(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool placed(HWND control, int x, int y, int width, int height) {
    const RECT rect = clientRect(control);
    return rect.left == x && rect.top == y && rect.right - rect.left == width && rect.bottom - rect.top == height;
}

class HostKeyReviewTest : public ClearedStoreTest {
protected:
    HostKeyReviewTest() {
        tray::TrayEnvironment environment;
        environment.knownHosts = &hosts;
        environment.configDialog = &window;  // the tray refreshes the window through it
        environment.startTunnel = [this](const std::string&, const tunnel::Forwarding&,
                                         const std::string&) -> common::Result<std::shared_ptr<tunnel::Tunnel>> {
            ++starts;
            return common::fail("tunnel: connect: ssh dial: connection refused");
        };
        tray = std::make_unique<tray::Tray>(layer, std::move(environment));
        tray::installHostKeyPrompt(&prompt);
    }
    ~HostKeyReviewTest() override {
        tray.reset();
        tray::installHostKeyPrompt(nullptr);
    }

    std::string recordedHostKey(const std::string& address) {
        auto key = registry.openCurrentUserKey(tunnel::knownHostsKeyPath, platform::keyQueryValue);
        if (!key) return "";
        auto value = (*key)->queryValue(address);
        return value ? platform::stringOf(*value).value_or("") : "";
    }

    platform::InMemoryRegistry registry;
    tunnel::RegistryKnownHosts hosts{registry};
    app::MessageBoxHostKeyPrompt prompt;
    Win32ConfigDialog window;
    tray::testing::RecordingTrayLayer layer;
    std::atomic<int> starts{0};
    std::unique_ptr<tray::Tray> tray;
};

TEST_F(HostKeyReviewTest, TheRefusedServersPageAsksAndAYesRecordsThePresentedKey) {
    ASSERT_TRUE(
        config::SaveServers({keyedRecord("a.example", 80, "Forward"), keyedRecord("b.example", 80, "Forward")}));
    {
        auto key = registry.createCurrentUserKey(tunnel::knownHostsKeyPath, platform::keySetValue);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::setStringValue(**key, "a.example:22", hostKeyA.line));
    }
    ASSERT_FALSE(hosts.check("a.example:22", presentedKey(hostKeyB)));

    DialogDriver dialog(tray.get());
    HWND review = dialog.control(firstReviewHostKeyButtonId);
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(windowText(review), "Review host key");
    EXPECT_TRUE(IsWindowVisible(review));
    dialog.selectTab(1);
    EXPECT_FALSE(IsWindowVisible(dialog.control(firstReviewHostKeyButtonId + 1))) << "b.example's key is not refused";
    EXPECT_FALSE(IsWindowVisible(review));
    dialog.selectTab(0);
    EXPECT_TRUE(IsWindowVisible(review));
    std::this_thread::sleep_for(300ms);  // drawn by now, for the picture
    (void)testsupport::requestScreenshot("host-key-review-button");

    // Between Save and Delete, which stay where they are, at the window's
    // size and at its smallest.
    for (const bool smallest : {false, true}) {
        SCOPED_TRACE(smallest ? "smallest" : "as opened");
        if (smallest) {
            SetWindowPos(dialog.window(), nullptr, 0, 0, minimumWindowWidth, minimumWindowHeight,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        RECT client{};
        GetClientRect(dialog.window(), &client);
        const int width = client.right;
        const int row = std::max(50, int(client.bottom) - 221) + 124;
        EXPECT_TRUE(placed(dialog.control(firstSaveButtonId), 16, row, 80, 22));
        EXPECT_TRUE(placed(dialog.control(firstDeleteButtonId), width - 112, row, 80, 22));
        EXPECT_TRUE(placed(review, 104, row, 120, 22));
        EXPECT_LT(clientRect(review).right, clientRect(dialog.control(firstDeleteButtonId)).left);
    }

    // No, the default, keeps the recorded key and the button.
    const auto question = dialog.clickAndAnswer(firstReviewHostKeyButtonId, IDNO, "host-key-review-question");
    ASSERT_TRUE(question) << "no question";
    for (const std::string& part : {std::string("\"a.example\""), std::string("a.example:22"),
                                    std::string(hostKeyA.fingerprint), std::string(hostKeyB.fingerprint)}) {
        EXPECT_NE(question->find(part), std::string::npos) << *question;
    }
    EXPECT_EQ(dialog.lastDefaultButton(), IDNO);
    EXPECT_EQ(recordedHostKey("a.example:22"), hostKeyA.line);
    EXPECT_EQ(starts.load(), 0);

    // Yes records the presented key, connects the server, and the button goes.
    // The box goes a moment before the question ends (two seconds under
    // Wine), and a click meanwhile meets the open question and asks nothing:
    // clicked again until a box shows.
    const auto boxShows = [] {
        HWND box = FindWindowW(L"#32770", L"Tarnovale");
        return box != nullptr && IsWindowVisible(box);
    };
    std::optional<std::string> again;
    for (int attempt = 0; attempt < 10 && !again; ++attempt) {
        PostMessageW(dialog.window(), WM_COMMAND, MAKEWPARAM(firstReviewHostKeyButtonId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(review));
        if (waitUntil(boxShows, 3s)) again = dialog.answerBox(IDYES);
    }
    ASSERT_TRUE(again) << "no question the second time";
    EXPECT_TRUE(waitUntil([&] { return !IsWindowVisible(review); }, 10s));
    EXPECT_EQ(recordedHostKey("a.example:22"), hostKeyB.line);
    EXPECT_TRUE(waitUntil([&] { return starts.load() == 1; }, 10s));
    EXPECT_TRUE(dialog.close());
}

}  // namespace
}  // namespace dialogtest
