#pragma once

// The configuration window's text as a user reads it: each control in the
// message font, each caption whole in its control, no control over another.
#include <windows.h>

#include <string>
#include <vector>

namespace dialogtest {

// The window's own controls that show, without their inner parts.
std::vector<HWND> showingControls(HWND window);
std::wstring classOf(HWND control);
// The control's class and text, for a failure's message.
std::string describe(HWND control);

// The message font of the system's settings at `dpi`.
LOGFONTW messageFont(UINT dpi);

// Every control that shows in `expectedFont`, its captions whole, the
// control wholly in the window and over no other; `size` names the case.
void expectReadableAndApart(HWND window, const std::string& size, const LOGFONTW& expectedFont);

// The largest port, in the remote port box, between its margins.
void expectFivePortDigitsFit(HWND remotePortBox, const std::string& size);

}  // namespace dialogtest
