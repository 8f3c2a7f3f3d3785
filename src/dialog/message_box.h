#pragma once

#include <windows.h>

#include <string>

namespace dialog {

// MessageBoxW, the box wearing the program's icon (in its title bar, the
// taskbar and Alt+Tab), as the configuration window does; a program that
// carries no icon shows the system's. Its answer, as MessageBoxW gives it.
int showMessageBox(HWND owner, const std::wstring& text, const wchar_t* title, UINT style);

}  // namespace dialog
