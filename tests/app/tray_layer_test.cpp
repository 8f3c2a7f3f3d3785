// The Win32 tray layer's balloons under Wine: the system's word on the
// balloon that is out (NIN_BALLOONSHOW, NIN_BALLOONTIMEOUT, NIN_BALLOONHIDE,
// NIN_BALLOONUSERCLICK) arrives at its real window as the shell posts it, and
// a click is told only for the balloon that shows now.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/win32_tray_layer.h"
#include "support/eventually.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

// The layer's loop on a thread of its own, with the clicks it tells.
class RunningLayer {
public:
    RunningLayer() {
        items_ = {layer_.addMenuItem("Open", "open"), layer_.addMenuItem("Exit", "exit")};
        loop_ = std::thread([this] {
            tray::TrayCallbacks callbacks;
            callbacks.ready = [] {};
            callbacks.notificationClicked = [this](std::uint64_t id) {
                std::lock_guard lock(mutex_);
                clicked_.push_back(id);
                changed_.notify_all();
            };
            layer_.run(std::move(callbacks));
        });
        (void)testsupport::eventually([this] { return (window_ = ownWindow()) != nullptr; }, 30s);
    }
    ~RunningLayer() {
        layer_.quit();
        loop_.join();
    }

    HWND window() const { return window_; }
    // An item added before the loop started, as the tray adds its own.
    std::shared_ptr<tray::MenuItem> item(std::size_t index) const { return items_[index]; }
    void notify(std::uint64_t id) { layer_.notify(tray::Notification{id, "Tarnovale", "about " + std::to_string(id)}); }
    // As the shell posts it; handled in the order posted, after what the
    // layer posted itself before.
    void post(UINT event) { PostMessageW(window_, app::trayIconMessage, 0, event); }
    bool waitForClicks(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return clicked_.size() >= count; });
    }
    std::vector<std::uint64_t> clicked() {
        std::lock_guard lock(mutex_);
        return clicked_;
    }

private:
    static HWND ownWindow() {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, app::trayWindowClass, nullptr)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(found, &owner);
            if (owner == GetCurrentProcessId()) return found;
        }
        return nullptr;
    }

    app::Win32TrayLayer layer_;
    std::vector<std::shared_ptr<tray::MenuItem>> items_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> clicked_;
    std::thread loop_;
};

TEST(TrayLayerTest, AClickIsToldOnlyForTheBalloonThatShowsNow) {
    RunningLayer layer;
    ASSERT_NE(layer.window(), nullptr);
    // The shell starts with the first window on the desktop, and until its
    // notification area is up the system takes no icon and no balloon.
    ASSERT_TRUE(testsupport::eventually([] { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }, 30s));

    // 1 is out and 2 waits behind it. A click before 1 shows, or after it
    // timed out, is on some other balloon.
    layer.notify(1);
    layer.notify(2);
    layer.post(NIN_BALLOONUSERCLICK);
    layer.post(NIN_BALLOONSHOW);
    layer.post(NIN_BALLOONTIMEOUT);
    layer.post(NIN_BALLOONUSERCLICK);
    // 2 is out now: not yet shown, then showing and clicked.
    layer.post(NIN_BALLOONUSERCLICK);
    layer.post(NIN_BALLOONSHOW);
    layer.post(NIN_BALLOONUSERCLICK);
    // The click ended it: nothing is out, and a click is nobody's.
    layer.post(NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(layer.waitForClicks(1));

    // 3 shows and is hidden; 4 is clicked while it shows.
    layer.notify(3);
    layer.post(NIN_BALLOONSHOW);
    layer.post(NIN_BALLOONHIDE);
    layer.post(NIN_BALLOONUSERCLICK);
    layer.notify(4);
    layer.post(NIN_BALLOONSHOW);
    layer.post(NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(layer.waitForClicks(2));

    // 5 shows and its end is never told: once the wait for it runs out
    // (its timer, as the system fires it), 6 is out in its place.
    layer.notify(5);
    layer.notify(6);
    layer.post(NIN_BALLOONSHOW);
    PostMessageW(layer.window(), WM_TIMER, app::balloonEndTimer, 0);
    layer.post(NIN_BALLOONUSERCLICK);
    layer.post(NIN_BALLOONSHOW);
    layer.post(NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(layer.waitForClicks(3));
    EXPECT_EQ(layer.clicked(), (std::vector<std::uint64_t>{2, 4, 6}));
}

HWND shownMenu() {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, L"#32768", nullptr)) != nullptr) {  // the popup-menu class
        DWORD owner = 0;
        GetWindowThreadProcessId(found, &owner);
        if (owner == GetCurrentProcessId() && IsWindowVisible(found)) return found;
    }
    return nullptr;
}

// A double-click on the icon chooses the first item, Open, and shows no
// menu; the menu shows it as its default, in bold.
TEST(TrayLayerTest, ADoubleClickChoosesTheDefaultItemWhichTheMenuShowsInBold) {
    RunningLayer layer;
    ASSERT_NE(layer.window(), nullptr);
    std::atomic<bool> opened{false};
    std::thread listener([&] { opened = layer.item(0)->clicks.receiveFor(10s); });
    // As the shell tells a double-click: down, up, double-click, up. A click
    // offered before the listener waits is dropped, so the user may have to
    // double-click again.
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            layer.post(WM_LBUTTONUP);
            layer.post(WM_LBUTTONDBLCLK);
            layer.post(WM_LBUTTONUP);
            return opened.load();
        },
        10s, 200ms));
    listener.join();
    // Past the double-click time, still no menu.
    std::this_thread::sleep_for(std::chrono::milliseconds(GetDoubleClickTime()) + 300ms);
    EXPECT_EQ(shownMenu(), nullptr);

    // A single left click shows the menu, once the double-click time is over.
    layer.post(WM_LBUTTONUP);
    HWND menuWindow = nullptr;
    ASSERT_TRUE(testsupport::eventually([&] { return (menuWindow = shownMenu()) != nullptr; }, 5s));
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 0u);  // by position: the first
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &info));
    EXPECT_NE(info.fState & MFS_DEFAULT, 0u);
    // The menu's own loop reads the keys of the thread that opened it.
    PostMessageW(layer.window(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(testsupport::eventually([] { return shownMenu() == nullptr; }, 5s));
}

}  // namespace
}  // namespace apptest
