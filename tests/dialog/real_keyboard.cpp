/*
 * Drives a window through the system's input queue and reads back where its focus is. Key presses
 * are built as one batch and return before the window has handled them, so callers follow them
 * with a polling wait on the focus or on some other effect.
 */
#include "real_keyboard.h"

#include <chrono>
#include <vector>

#include "dialog_driver.h"

namespace dialogtest {

namespace {

using namespace std::chrono_literals;

INPUT keyInput(WORD key, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

// One call for the whole batch keeps other input from landing between its events.
void send(std::vector<INPUT>& inputs) { SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)); }

}  // namespace

HWND focusedControl(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

bool bringToFront(HWND window) {
    SetForegroundWindow(window);
    return waitUntil(
        [&] {
            HWND focus = focusedControl(window);
            return GetForegroundWindow() == window && focus != nullptr && IsChild(window, focus);
        },
        5s);
}

void pressKey(WORD key, const std::vector<WORD>& modifiers) {
    std::vector<INPUT> inputs;
    for (WORD modifier : modifiers) inputs.push_back(keyInput(modifier, 0, 0));
    inputs.push_back(keyInput(key, 0, 0));
    inputs.push_back(keyInput(key, 0, KEYEVENTF_KEYUP));
    // Released in reverse order: Ctrl+Shift+Tab goes Ctrl, Shift, Tab down, then Tab, Shift, Ctrl
    // up.
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
        inputs.push_back(keyInput(*modifier, 0, KEYEVENTF_KEYUP));
    }
    send(inputs);
}

void typeText(const std::wstring& text) {
    std::vector<INPUT> inputs;
    for (wchar_t unit : text) {
        // With KEYEVENTF_UNICODE the key must be 0 and the scan field carries the UTF-16 unit,
        // whatever the keyboard layout.
        inputs.push_back(keyInput(0, unit, KEYEVENTF_UNICODE));
        inputs.push_back(keyInput(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    send(inputs);
}

HWND waitForFocusToLeave(HWND window, HWND from) {
    HWND focus = from;
    waitUntil(
        [&] {
            focus = focusedControl(window);
            // No focus at all does not count as having left.
            return focus != nullptr && focus != from;
        },
        5s);
    return focus;
}

}  // namespace dialogtest
