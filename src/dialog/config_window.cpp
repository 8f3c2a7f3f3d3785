#include "dialog/config_window.h"

#include <commctrl.h>

#include <atomic>
#include <mutex>

#include "common/log.h"
#include "common/utf.h"
#include "config/keys.h"
#include "config/store.h"
#include "dialog/common_controls.h"
#include "dialog/dialog.h"
#include "dialog/message_box.h"
#include "dialog/scale.h"

namespace dialog {

namespace {

// One window at a time, held by its thread for the window's whole life.
std::mutex oneWindowMutex;
// Guarded by oneWindowMutex; the class lives for the rest of the process.
bool windowClassRegistered = false;
// The open window for other threads; 0 while none is open.
std::atomic<HWND> openWindow{nullptr};
// A footer refresh is posted and not yet run: a burst of tunnel events then
// costs the window one refresh, not one each.
std::atomic<bool> refreshPosted{false};

common::Error lastError(const std::string& context) {
    return common::wrap(context, common::Error::system(long(GetLastError())));
}

LRESULT CALLBACK windowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object given to CreateWindowExW arrives here and is attached to the handle, so that
    // later messages find it.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* window = reinterpret_cast<ConfigWindow*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
    // Windows sends WM_GETMINMAXINFO before WM_NCCREATE, when no object is attached yet, so it
    // gets the default handling.
    if (window == nullptr) return DefWindowProcW(handle, message, wParam, lParam);
    return window->handleMessage(handle, message, wParam, lParam);
}

// Destroys the window when opening or the message loop fails half-way.
struct WindowCloser {
    ~WindowCloser() {
        // After a normal close WM_DESTROY has already cleared openWindow, and nothing is left to
        // do here.
        if (HWND open = openWindow.load()) DestroyWindow(open);
    }
};

}  // namespace

common::Result<void> ShowConfigDialog(tray::WindowRequests* tray, std::optional<std::int64_t> tab,
                                      WindowMemory* memory) {
    std::lock_guard hold(oneWindowMutex);
    ConfigWindow window(tray, memory);
    WindowCloser closer;  // runs first, while the window's object still exists
    if (auto opened = window.open(tab); !opened) return opened;
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1 || got == 0) window.storeKeysAfterClose();
        if (got == -1) return common::fail(lastError("dialog: get message: "));
        if (got == 0) return {};
        if (window.translateKeyboard(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void focusConfigDialog(std::optional<std::int64_t> tab) {
    HWND open = openWindow.load();
    if (open == nullptr || !IsWindow(open)) return;
    // Async: a window busy with an action must not hold up the tray's task.
    ShowWindowAsync(open, IsIconic(open) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(open);
    // The index is checked only when the message is handled, against the list as it is then. A tab
    // of -1 becomes the largest WPARAM and fails that check.
    if (tab) PostMessageW(open, selectTabMessage, WPARAM(*tab), 0);
}

void Win32ConfigDialog::show(std::optional<std::int64_t> tab, tray::WindowRequests& tray) {
    auto shown = ShowConfigDialog(&tray, tab, &memory_);
    if (shown) return;
    const std::string message = "The configuration window could not be opened: " + shown.error().text();
    common::logLine(message);
    showMessageBox(nullptr, common::widen(message), L"Tarnovale", MB_OK | MB_ICONERROR);
}

void refreshConfigDialog() {
    HWND open = openWindow.load();
    // The null test comes first, so a call without a window leaves the flag clear. exchange
    // returns the old value: of ten calls made before the window handles the message, the first
    // posts and the other nine return here.
    if (open == nullptr || refreshPosted.exchange(true)) return;
    // Without a posted message no handler would clear the flag, and later refreshes would all be
    // dropped.
    if (!PostMessageW(open, refreshFooterMessage, 0, 0)) refreshPosted.store(false);
}

common::Result<void> ConfigWindow::open(std::optional<std::int64_t> tab) {
    refreshPosted.store(false);
    auto loaded = config::LoadServers();
    if (!loaded) return common::failWith("dialog: load servers: ", loaded);
    servers_ = std::move(*loaded);
    // The first record of an empty store is keyed once the window shows.
    const bool firstRecord = servers_.empty();
    if (firstRecord) servers_.emplace_back();
    pages_.assign(servers_.size(), TabPage{});
    activeTab_ = 0;

    if (auto controls = loadCommonControls(); !controls) return common::failWith("dialog: common controls: ", controls);
    instance_ = GetModuleHandleW(nullptr);
    if (instance_ == nullptr) return common::fail(lastError("dialog: get module handle: "));
    if (!windowClassRegistered) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = instance_;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = windowClassName;
        if (RegisterClassExW(&windowClass) == 0) return common::fail(lastError("dialog: register class: "));
        windowClassRegistered = true;
    }
    HWND created = CreateWindowExW(windowExStyle, windowClassName, windowTitle, windowStyle, 0, 0, windowWidth,
                                   windowHeight, nullptr, nullptr, instance_, this);
    if (created == nullptr) return common::fail(lastError("dialog: create window: "));
    window_ = created;
    openWindow.store(created);
    // Sized for the scale of the monitor it was made on, centred on the screen.
    dpi_ = GetDpiForWindow(created);
    // The size and the tab the last window was closed with, else the first ones.
    int width = windowWidth;
    int height = windowHeight;
    if (memory_ != nullptr && memory_->lastClosed) {
        width = memory_->lastClosed->width;
        height = memory_->lastClosed->height;
        if (!tab) tab = memory_->lastClosed->tab;
    }
    const SIZE size = scaledWindowSize(width, height, windowStyle, windowExStyle, dpi_);
    SetWindowPos(created, nullptr, (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    setWindowIcons();

    createControls();
    positionControls();
    const bool known = tab && *tab >= 0 && *tab < std::int64_t(servers_.size());
    selectTab(known ? int(*tab) : 0);
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    if (firstRecord) startKeying();
    return {};
}

LRESULT ConfigWindow::handleMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            rememberPlacement();
            openWindow.store(nullptr);
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_SIZE: positionControls(); return 0;
        case WM_ACTIVATE: onActivate(wParam); return 0;
        case DM_GETDEFID: return defaultButton();
        case WM_NEXTDLGCTL: moveFocus(wParam, lParam); return 0;
        case WM_CTLCOLORSTATIC: return drawOnWindowBackground(reinterpret_cast<HDC>(wParam));
        case WM_CLOSE: close(); return 0;
        case keysGeneratedMessage: onKeysGenerated(); return 0;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            const SIZE smallest =
                scaledWindowSize(minimumWindowWidth, minimumWindowHeight, windowStyle, windowExStyle, dpi_);
            limits->ptMinTrackSize = POINT{smallest.cx, smallest.cy};
            return 0;
        }
        case WM_DPICHANGED: onScaleChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam)); return 0;
        case WM_NOTIFY:
            if (reinterpret_cast<const NMHDR*>(lParam)->code == UINT(TCN_SELCHANGE)) {
                selectTab(int(SendMessageW(tabStrip_, TCM_GETCURSEL, 0, 0)));
                focusPageAfterTabStripChange();
            }
            return 0;
        case WM_COMMAND: onCommand(wParam); return 0;
        case selectTabMessage:
            if (wParam < servers_.size()) selectTab(int(wParam));
            return 0;
        case refreshFooterMessage:
            refreshPosted.store(false);
            if (window_ != nullptr) updateFooter();
            return 0;
        default: return DefWindowProcW(handle, message, wParam, lParam);
    }
}

void ConfigWindow::onCommand(WPARAM wParam) {
    const int id = LOWORD(wParam);
    const int pages = int(servers_.size());
    if (HIWORD(wParam) == CBN_SELCHANGE && id >= firstTunnelTypeBoxId && id < firstTunnelTypeBoxId + pages) {
        enableRemoteBoxForType(pages_[std::size_t(id - firstTunnelTypeBoxId)]);
        return;
    }
    // Otherwise only button clicks act, not edit or combo box notifications.
    if (HIWORD(wParam) != BN_CLICKED) return;
    // Enter reaches the page being keyed's Save as the default button even
    // while the button is disabled.
    const bool keyedPage =
        keyGeneration_.pending() && (id == firstSaveButtonId + pages - 1 || id == firstDeleteButtonId + pages - 1);
    if (keyedPage) return;
    if (id == addButtonId) {
        addTab();
    } else if (id == IDCANCEL) {
        // Esc closes the window as its close box does.
        PostMessageW(window_, WM_CLOSE, 0, 0);
    } else if (id == autoEnableBoxId) {
        saveAutoEnablePreference();
    } else if (id == connectAllButtonId) {
        connectAll();
    } else if (id >= firstSaveButtonId && id < firstSaveButtonId + pages) {
        selectTab(id - firstSaveButtonId);
        saveActiveTab();
    } else if (id >= firstDeleteButtonId && id < firstDeleteButtonId + pages) {
        selectTab(id - firstDeleteButtonId);
        deleteActiveTab();
    } else if (id >= firstCopyPublicKeyButtonId && id < firstCopyPublicKeyButtonId + pages) {
        copyPublicKeyToClipboard(id - firstCopyPublicKeyButtonId);
    } else if (id >= firstReviewHostKeyButtonId && id < firstReviewHostKeyButtonId + pages) {
        reviewHostKey(id - firstReviewHostKeyButtonId);
    }
}

void ConfigWindow::rememberPlacement() {
    if (memory_ == nullptr) return;
    // The size it has when neither minimised nor maximised.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window_, &placement)) return;
    const RECT& normal = placement.rcNormalPosition;
    const SIZE size = unscaledWindowSize(SIZE{normal.right - normal.left, normal.bottom - normal.top}, windowStyle,
                                         windowExStyle, dpi_);
    memory_->lastClosed = WindowMemory::Placement{activeTab_, size.cx, size.cy};
}

void ConfigWindow::setWindowIcons() {
    // The icons in use go only once the window holds the new ones.
    UniqueIcon big = loadProgramIcon(GetSystemMetricsForDpi(SM_CXICON, dpi_));
    UniqueIcon small = loadProgramIcon(GetSystemMetricsForDpi(SM_CXSMICON, dpi_));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    bigIcon_ = std::move(big);
    smallIcon_ = std::move(small);
}

void ConfigWindow::showError(const std::string& message) {
    showMessageBox(window_, common::widen(message), L"Tarnovale", MB_OK | MB_ICONERROR);
}

void ConfigWindow::showError(const std::string& message, HWND field) {
    showError(message);
    focusControl(field);
}

}  // namespace dialog
