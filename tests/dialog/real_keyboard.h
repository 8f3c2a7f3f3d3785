#pragma once

#include <windows.h>

#include <vector>
#include <string>

namespace dialogtest {

// Keys as a user presses them: SendInput puts them into the system's input,
// which gives them to the thread of the foreground window, to the control
// with the focus. They are handled later, on that thread: a test waits for
// what they do, never for a time.

// The control of `window` that has the focus, as the window's thread has it.
HWND focusedControl(HWND window);

// Makes `window` the foreground window and waits until a control of it has
// the focus; false when that took more than five seconds.
bool bringToFront(HWND window);

// Presses and releases `key` while the `modifiers` are held down.
void pressKey(WORD key, const std::vector<WORD>& modifiers = {});

// Types `text` a character at a time.
void typeText(const std::wstring& text);

// Waits until the focus of `window` is on another control than `from`;
// the control with the focus then, `from` when it did not move in five seconds.
HWND waitForFocusToLeave(HWND window, HWND from);

}  // namespace dialogtest
