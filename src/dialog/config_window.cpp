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

namespace dialog {

namespace {

// One window at a time, held by its thread for the window's whole life.
std::mutex dialogMu;
// Guarded by dialogMu; the class lives for the rest of the process.
bool dialogClassRegistered = false;
// The open window for other threads; 0 while none is open.
std::atomic<HWND> hwndDialog{nullptr};
// A footer refresh is posted and not yet run: a burst of tunnel events then
// costs the window one refresh, not one each.
std::atomic<bool> refreshPosted{false};

common::Error lastError(const std::string& context) {
    return common::wrap(context, common::Error::system(long(GetLastError())));
}

LRESULT CALLBACK wndProcStub(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* window = reinterpret_cast<ConfigWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return window->handleWndProc(hwnd, msg, wParam, lParam);
}

// Destroys the window when opening or the message loop fails half-way.
struct WindowCloser {
    ~WindowCloser() {
        if (HWND open = hwndDialog.load()) DestroyWindow(open);
    }
};

}  // namespace

common::Result<void> ShowConfigDialog(std::optional<std::int64_t> tab) {
    std::lock_guard hold(dialogMu);
    ConfigWindow window;
    WindowCloser closer;  // runs first, while the window's object still exists
    if (auto opened = window.open(tab); !opened) return opened;
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1 || got == 0) window.storeKeysAfterClose();
        if (got == -1) return common::fail(lastError("dialog: get message: "));
        if (got == 0) return {};
        if (window.translateKeyboard(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void focusConfigDialog(std::optional<std::int64_t> tab) {
    HWND open = hwndDialog.load();
    if (open == nullptr || !IsWindow(open)) return;
    // Async: a window busy with an action must not hold up the tray's task.
    ShowWindowAsync(open, IsIconic(open) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(open);
    if (tab) PostMessageW(open, selectTabMessage, WPARAM(*tab), 0);
}

void Win32ConfigDialog::show(std::optional<std::int64_t> tab) {
    auto shown = ShowConfigDialog(tab);
    if (shown) return;
    const std::string message = "The configuration window could not be opened: " + shown.error().text();
    common::logLine(message);
    MessageBoxW(nullptr, common::widen(message).c_str(), L"Tarnovale", MB_OK | MB_ICONERROR);
}

void refreshConfigDialog() {
    HWND open = hwndDialog.load();
    if (open == nullptr || refreshPosted.exchange(true)) return;
    if (!PostMessageW(open, refreshFooterMessage, 0, 0)) refreshPosted.store(false);
}

common::Result<void> ConfigWindow::open(std::optional<std::int64_t> tab) {
    refreshPosted.store(false);
    auto loaded = config::LoadServers();
    if (!loaded) return common::failWith("dialog: load servers: ", loaded);
    servers = std::move(*loaded);
    // The first record of an empty store is keyed once the window shows.
    const bool firstRecord = servers.empty();
    if (firstRecord) servers.emplace_back();
    tabPages.assign(servers.size(), tabPage{});
    activeTab = 0;

    if (auto controls = loadCommonControls(); !controls) return common::failWith("dialog: common controls: ", controls);
    hInst = GetModuleHandleW(nullptr);
    if (hInst == nullptr) return common::fail(lastError("dialog: get module handle: "));
    if (!dialogClassRegistered) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = wndProcStub;
        windowClass.hInstance = hInst;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = windowClassName;
        if (RegisterClassExW(&windowClass) == 0) return common::fail(lastError("dialog: register class: "));
        dialogClassRegistered = true;
    }
    const int screenW = GetSystemMetrics(SM_CXSCREEN);
    const int screenH = GetSystemMetrics(SM_CYSCREEN);
    HWND created =
        CreateWindowExW(WS_EX_CONTROLPARENT, windowClassName, windowTitle, WS_OVERLAPPEDWINDOW, (screenW - winW) / 2,
                        (screenH - winH) / 2, winW, winH, nullptr, nullptr, hInst, this);
    if (created == nullptr) return common::fail(lastError("dialog: create window: "));
    hwndMain = created;
    hwndDialog.store(created);

    createControls();
    positionControls();
    const bool known = tab && *tab >= 0 && *tab < std::int64_t(servers.size());
    selectTab(known ? int(*tab) : 0);
    ShowWindow(hwndMain, SW_SHOW);
    UpdateWindow(hwndMain);
    if (firstRecord) startKeying();
    return {};
}

LRESULT ConfigWindow::handleWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DESTROY:
            hwndDialog.store(nullptr);
            hwndMain = nullptr;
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
            limits->ptMinTrackSize = POINT{minWinW, minWinH};
            return 0;
        }
        case WM_NOTIFY:
            if (reinterpret_cast<const NMHDR*>(lParam)->code == UINT(TCN_SELCHANGE)) {
                selectTab(int(SendMessageW(hwndTabControl, TCM_GETCURSEL, 0, 0)));
                focusPageAfterTabStripChange();
            }
            return 0;
        case WM_COMMAND: wmCommand(wParam); return 0;
        case selectTabMessage:
            if (wParam < servers.size()) selectTab(int(wParam));
            return 0;
        case refreshFooterMessage:
            refreshPosted.store(false);
            if (hwndMain != nullptr) updateFooter();
            return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void ConfigWindow::wmCommand(WPARAM wParam) {
    // Only button clicks act, not edit or combo box notifications.
    if (HIWORD(wParam) != BN_CLICKED) return;
    const int id = LOWORD(wParam);
    const int n = int(servers.size());
    // Enter reaches the page being keyed's Save as the default button even
    // while the button is disabled.
    const bool keyedPage = keyGeneration.pending() && (id == idcTabSaveBase + n - 1 || id == idcTabDeleteBase + n - 1);
    if (keyedPage) return;
    if (id == idcAddTabBtn) {
        addTab();
    } else if (id == IDCANCEL) {
        // Esc closes the window as its close box does.
        PostMessageW(hwndMain, WM_CLOSE, 0, 0);
    } else if (id == idcAutostartCheck) {
        saveAutoEnablePreference();
    } else if (id == idcConnectBtn) {
        connectAll();
    } else if (id >= idcTabSaveBase && id < idcTabSaveBase + n) {
        selectTab(id - idcTabSaveBase);
        saveActiveTab();
    } else if (id >= idcTabDeleteBase && id < idcTabDeleteBase + n) {
        selectTab(id - idcTabDeleteBase);
        deleteActiveTab();
    } else if (id >= idcCopyPubKeyBase && id < idcCopyPubKeyBase + n) {
        copyPublicKeyToClipboard(id - idcCopyPubKeyBase);
    }
}

void ConfigWindow::showError(const std::string& message) {
    MessageBoxW(hwndMain, common::widen(message).c_str(), L"Tarnovale", MB_OK | MB_ICONERROR);
}

}  // namespace dialog
