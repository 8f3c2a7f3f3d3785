#include "dialog/message_box.h"

#include "dialog/control_appearance.h"

namespace dialog {

namespace {

// The icons the next box of this thread gets, and the hook that waits for it.
struct PendingIcons {
    HICON big = nullptr;
    HICON small = nullptr;
    HHOOK hook = nullptr;
};
thread_local PendingIcons pendingIcons;

// The first window this thread activates once the hook is set is the box.
LRESULT CALLBACK giveBoxIcons(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && pendingIcons.hook != nullptr) {
        const auto box = reinterpret_cast<HWND>(wParam);
        SendMessageW(box, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(pendingIcons.big));
        SendMessageW(box, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(pendingIcons.small));
        UnhookWindowsHookEx(pendingIcons.hook);
        pendingIcons.hook = nullptr;
        return 0;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int showMessageBox(HWND owner, const std::wstring& text, const wchar_t* title, UINT style) {
    // At the scale of the monitor the owner is on, or the system's.
    const UINT dpi = owner != nullptr ? GetDpiForWindow(owner) : GetDpiForSystem();
    // Live until the box has gone.
    const UniqueIcon big = loadProgramIcon(GetSystemMetricsForDpi(SM_CXICON, dpi));
    const UniqueIcon small = loadProgramIcon(GetSystemMetricsForDpi(SM_CXSMICON, dpi));
    if (big && small) {
        pendingIcons = {big.get(), small.get(), SetWindowsHookExW(WH_CBT, giveBoxIcons, nullptr, GetCurrentThreadId())};
    }
    const int answer = MessageBoxW(owner, text.c_str(), title, style);
    if (pendingIcons.hook != nullptr) UnhookWindowsHookEx(pendingIcons.hook);
    pendingIcons = {};
    return answer;
}

}  // namespace dialog
