#include "app/win32_tray_layer.h"

#include <shellapi.h>

#include <chrono>
#include <span>
#include <thread>
#include <utility>

#include "app/ico_image.h"
#include "app/network_change.h"
#include "common/utf.h"

namespace app {

namespace {

// The one icon this program puts into the notification area.
constexpr UINT iconId = 1;

NOTIFYICONDATAW notifyData(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = iconId;
    return data;
}

}  // namespace

Win32TrayLayer::Win32TrayLayer() : taskbarCreatedMessage_(RegisterWindowMessageW(L"TaskbarCreated")) {}

Win32TrayLayer::~Win32TrayLayer() = default;

void Win32TrayLayer::run(tray::TrayCallbacks callbacks) {
    callbacks_ = std::move(callbacks);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = trayWindowClass;
    // Registering twice in one process fails harmlessly; the class stays.
    RegisterClassExW(&windowClass);

    // A top-level window, never shown: only top-level windows hear of a new
    // taskbar and of the session's end.
    HWND window = CreateWindowExW(0, trayWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (window == nullptr) return;
    {
        std::lock_guard lock(mutex_);
        window_ = window;
        if (quitAsked_) PostMessageW(window, trayQuitMessage, 0, 0);
    }
    addIcon();
    applyUpdate();

    // Gone before run returns: nothing is reported once the loop has ended.
    NetworkChangeWatch networkChanges([this] { wake(); });
    std::jthread ready(callbacks_.ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK Win32TrayLayer::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* layer = reinterpret_cast<Win32TrayLayer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (layer == nullptr || layer->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
    return layer->handle(message, wParam, lParam);
}

LRESULT Win32TrayLayer::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = window_;
    switch (message) {
        case trayIconMessage:
            onIconMouse(lParam);
            // The event is the low word with NOTIFYICON_VERSION_4 and the
            // whole parameter before it.
            onBalloonEvent(LOWORD(lParam));
            return 0;
        case trayNotifyMessage:
            takeNotifications();
            handOverNotification();
            return 0;
        case WM_TIMER:
            if (wParam == leftClickMenuTimer) {
                KillTimer(window, leftClickMenuTimer);
                showMenu();
            }
            if (wParam == balloonEndTimer) {
                balloonEnded();
                handOverNotification();
            }
            return 0;
        case trayUpdateMessage: applyUpdate(); return 0;
        case WM_DPICHANGED:
        case WM_DISPLAYCHANGE: redrawForScale(); return 0;
        case trayQuitMessage: DestroyWindow(window); return 0;
        case WM_COMMAND: choose(LOWORD(wParam)); return 0;
        case WM_CLOSE:
            // Closing is the program's orderly exit, which ends with a quit;
            // the window stays until then.
            if (callbacks_.closeRequested) callbacks_.closeRequested();
            return 0;
        case WM_POWERBROADCAST:
            if (wParam == PBT_APMRESUMEAUTOMATIC) wake();
            return TRUE;
        case WM_ENDSESSION:
            // Windows may end the process as soon as this returns.
            if (wParam != 0) {
                exitOnce();
                if (callbacks_.sessionEnded) callbacks_.sessionEnded();
            }
            return 0;
        case WM_DESTROY:
            exitOnce();
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY: {
            std::lock_guard lock(mutex_);
            window_ = nullptr;
            return DefWindowProcW(window, message, wParam, lParam);
        }
        default:
            if (message == taskbarCreatedMessage_ && taskbarCreatedMessage_ != 0) {
                // Explorer started again and knows no icons: show ours anew.
                // The balloon that was out went with the old one.
                iconAdded_ = false;
                addIcon();
                balloonEnded();
                handOverNotification();
                return 0;
            }
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void Win32TrayLayer::onIconMouse(LPARAM event) {
    switch (event) {
        case WM_RBUTTONUP: showMenu(); break;
        case WM_LBUTTONUP:
            if (!std::exchange(afterDoubleClick_, false))
                SetTimer(window_, leftClickMenuTimer, GetDoubleClickTime(), nullptr);
            break;
        case WM_LBUTTONDBLCLK:
            KillTimer(window_, leftClickMenuTimer);
            afterDoubleClick_ = true;
            choose(firstMenuCommand);
            break;
        default: break;
    }
}

void Win32TrayLayer::addIcon() {
    NOTIFYICONDATAW data = notifyData(window_);
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = trayIconMessage;
    {
        std::lock_guard lock(mutex_);
        tooltip_.copy(data.szTip, std::size(data.szTip) - 1);
    }
    if (icon_) {
        data.uFlags |= NIF_ICON;
        data.hIcon = icon_.get();
    }
    iconAdded_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void Win32TrayLayer::applyUpdate() {
    std::vector<std::uint8_t> ico;
    std::wstring tooltip;
    {
        std::lock_guard lock(mutex_);
        ico = std::move(pendingIco_);
        pendingIco_.clear();
        tooltip = tooltip_;
    }
    if (!ico.empty()) {
        shownIco_ = std::move(ico);
        drawIcon();
    }
    // The window's title follows the tooltip, so that what the icon says can
    // be read from outside the process.
    SetWindowTextW(window_, tooltip.c_str());
    if (!iconAdded_) {
        addIcon();
        return;
    }
    NOTIFYICONDATAW data = notifyData(window_);
    data.uFlags = NIF_TIP;
    tooltip.copy(data.szTip, std::size(data.szTip) - 1);
    if (icon_) {
        data.uFlags |= NIF_ICON;
        data.hIcon = icon_.get();
    }
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

// The image of the size the notification area shows at the scale of the
// monitor the taskbar is on (the primary one, where this hidden window is).
void Win32TrayLayer::drawIcon() {
    const int pixels = GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(window_));
    const auto image = icoImageFor(shownIco_, pixels);
    if (image.empty()) return;
    HICON created = CreateIconFromResourceEx(const_cast<PBYTE>(image.data()), DWORD(image.size()), TRUE, 0x00030000,
                                             pixels, pixels, LR_DEFAULTCOLOR);
    if (created != nullptr) icon_.reset(created);
}

// Another scale: the icon of its size, shown at once.
void Win32TrayLayer::redrawForScale() {
    drawIcon();
    if (!iconAdded_ || !icon_) return;
    NOTIFYICONDATAW data = notifyData(window_);
    data.uFlags = NIF_ICON;
    data.hIcon = icon_.get();
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Win32TrayLayer::takeNotifications() {
    std::deque<tray::Notification> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pendingNotifications_);
    }
    for (auto& notification : pending) balloons_.add(std::move(notification));
}

void Win32TrayLayer::handOverNotification() {
    if (!iconAdded_) addIcon();
    while (auto notification = balloons_.next()) {
        NOTIFYICONDATAW data = notifyData(window_);
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_INFO;
        // Cut to what the fields hold, the terminating null kept.
        common::widen(notification->title).copy(data.szInfoTitle, std::size(data.szInfoTitle) - 1);
        common::widen(notification->text).copy(data.szInfo, std::size(data.szInfo) - 1);
        if (Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(tray::balloonEndWait);
            SetTimer(window_, balloonEndTimer, UINT(wait.count()), nullptr);
            return;
        }
        balloons_.ended();  // refused: the next one may still be taken
    }
}

void Win32TrayLayer::onBalloonEvent(UINT event) {
    switch (event) {
        case NIN_BALLOONSHOW: balloons_.shown(); return;
        case NIN_BALLOONTIMEOUT:
        case NIN_BALLOONHIDE:
            balloonEnded();
            handOverNotification();
            return;
        case NIN_BALLOONUSERCLICK:
            if (const auto clicked = balloons_.clicked()) {
                KillTimer(window_, balloonEndTimer);
                if (callbacks_.notificationClicked) callbacks_.notificationClicked(*clicked);
                handOverNotification();
            }
            return;
        default: return;
    }
}

void Win32TrayLayer::balloonEnded() {
    KillTimer(window_, balloonEndTimer);
    balloons_.ended();
}

void Win32TrayLayer::removeIcon() {
    if (!iconAdded_) return;
    NOTIFYICONDATAW data = notifyData(window_);
    Shell_NotifyIconW(NIM_DELETE, &data);
    iconAdded_ = false;
}

void Win32TrayLayer::showMenu() {
    std::vector<std::wstring> titles;
    {
        std::lock_guard lock(mutex_);
        for (const auto& item : items_) titles.push_back(common::widen(item->title));
    }
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    for (std::size_t index = 0; index < titles.size(); ++index) {
        AppendMenuW(menu, MF_STRING, firstMenuCommand + index, titles[index].c_str());
    }
    SetMenuDefaultItem(menu, firstMenuCommand, FALSE);
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without the foreground the menu would stay open when the user clicks
    // elsewhere; the empty message afterwards lets it close at once.
    SetForegroundWindow(window_);
    const UINT command = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN,
                                             cursor.x, cursor.y, 0, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (command != 0) choose(command);
}

void Win32TrayLayer::choose(UINT command) {
    std::shared_ptr<tray::MenuItem> item;
    {
        std::lock_guard lock(mutex_);
        if (command < firstMenuCommand || command - firstMenuCommand >= items_.size()) return;
        item = items_[command - firstMenuCommand];
    }
    // Dropped when its listener is busy: the loop never waits for one.
    (void)item->clicks.offer();
}

void Win32TrayLayer::exitOnce() {
    removeIcon();
    if (exitingCalled_) return;
    exitingCalled_ = true;
    if (callbacks_.exiting) callbacks_.exiting();
}

void Win32TrayLayer::wake() {
    if (callbacks_.resumedOrNetworkChanged) callbacks_.resumedOrNetworkChanged();
}

void Win32TrayLayer::post(UINT message) {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) PostMessageW(window_, message, 0, 0);
}

void Win32TrayLayer::setIcon(std::vector<std::uint8_t> ico) {
    {
        std::lock_guard lock(mutex_);
        pendingIco_ = std::move(ico);
    }
    post(trayUpdateMessage);
}

void Win32TrayLayer::setTooltip(std::string text) {
    {
        std::lock_guard lock(mutex_);
        tooltip_ = common::widen(text);
    }
    post(trayUpdateMessage);
}

std::shared_ptr<tray::MenuItem> Win32TrayLayer::addMenuItem(std::string title, std::string tooltip) {
    std::lock_guard lock(mutex_);
    return items_.emplace_back(std::make_shared<tray::MenuItem>(std::move(title), std::move(tooltip)));
}

void Win32TrayLayer::notify(tray::Notification notification) {
    {
        std::lock_guard lock(mutex_);
        pendingNotifications_.push_back(std::move(notification));
    }
    post(trayNotifyMessage);
}

void Win32TrayLayer::quit() {
    std::lock_guard lock(mutex_);
    if (quitAsked_) return;
    quitAsked_ = true;
    if (window_ != nullptr) PostMessageW(window_, trayQuitMessage, 0, 0);
}

}  // namespace app
