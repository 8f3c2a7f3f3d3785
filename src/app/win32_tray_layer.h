#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray/balloons.h"
#include "tray/tray_layer.h"

namespace app {

// The class of the tray's hidden window, and the message with which a test
// (or a tool) can read the current tooltip: the window's title follows it.
inline constexpr wchar_t trayWindowClass[] = L"Tarnovale.Tray";

// Messages the hidden window understands besides the system's.
inline constexpr UINT trayIconMessage = WM_APP + 1;    // from the notification area
inline constexpr UINT trayUpdateMessage = WM_APP + 2;  // icon or tooltip changed
inline constexpr UINT trayQuitMessage = WM_APP + 3;    // quit was asked for
inline constexpr UINT trayNotifyMessage = WM_APP + 4;  // a notification waits to be shown
// The hidden window's timer that ends the wait for the end of the balloon
// that is out (tray::balloonEndWait).
inline constexpr UINT_PTR balloonEndTimer = 1;
// The timer that shows the menu after a left click, once a double-click can
// no longer follow it.
inline constexpr UINT_PTR leftClickMenuTimer = 2;

// Command identifiers of the menu items: the first item added has
// firstMenuCommand, the next one more. A WM_COMMAND with one of them chooses
// that item, whether it comes from the menu or is sent to the window. The
// first item is the menu's default: drawn bold, and chosen by a double-click
// on the icon.
inline constexpr UINT firstMenuCommand = 1000;

// The notification-area icon over Shell_NotifyIconW, with a hidden top-level
// window whose message loop runs on the thread that calls run. The other
// operations may be called from any thread: they keep what they are given
// and post a message, so they never wait for the loop; after the loop has
// ended they do nothing.
class Win32TrayLayer final : public tray::TrayLayer {
public:
    Win32TrayLayer();
    ~Win32TrayLayer() override;

    void run(tray::TrayCallbacks callbacks) override;
    void setIcon(std::vector<std::uint8_t> ico) override;
    void setTooltip(std::string text) override;
    std::shared_ptr<tray::MenuItem> addMenuItem(std::string title, std::string tooltip) override;
    // Shown with NIF_INFO, one at a time: the system tells a click without
    // saying on which notification, so only a click on the balloon that
    // shows now is told (see tray::BalloonQueue).
    void notify(tray::Notification notification) override;
    void quit() override;

private:
    struct IconDeleter {
        void operator()(HICON icon) const { DestroyIcon(icon); }
    };
    using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    // On the loop's thread.
    void addIcon();
    void applyUpdate();
    // What a mouse event on the icon does: a right click shows the menu at
    // once, a left click once no double-click follows it, and a
    // double-click chooses the default item.
    void onIconMouse(LPARAM event);
    void drawIcon();
    void redrawForScale();
    void removeIcon();
    void showMenu();
    // Takes the notifications posted to the loop into `balloons_`.
    void takeNotifications();
    // Hands the next notification to the system when none is out.
    void handOverNotification();
    // The system's word on the balloon that is out (NIN_BALLOON*).
    void onBalloonEvent(UINT event);
    void balloonEnded();
    void choose(UINT command);
    void exitOnce();
    void post(UINT message);
    // The system resumed or the network changed; on any thread.
    void wake();

    tray::TrayCallbacks callbacks_;
    const UINT taskbarCreatedMessage_;
    bool iconAdded_ = false;
    bool exitingCalled_ = false;
    // The left button's release that ends a double-click shows no menu.
    bool afterDoubleClick_ = false;
    UniqueIcon icon_;  // the one shown; replaced by applyUpdate
    // The ICO file of the icon shown, whose images of other sizes serve
    // another scale. Touched on the loop's thread only.
    std::vector<std::uint8_t> shownIco_;
    tray::BalloonQueue balloons_;

    std::mutex mutex_;       // guards the members below
    HWND window_ = nullptr;  // set while the window exists
    std::vector<std::uint8_t> pendingIco_;
    std::wstring tooltip_;
    bool quitAsked_ = false;
    std::vector<std::shared_ptr<tray::MenuItem>> items_;
    std::deque<tray::Notification> pendingNotifications_;
};

}  // namespace app
