#pragma once

#include <windows.h>

namespace dialog {

// The hourglass for as long as it lives: the window cannot answer while a
// key pair is generated, which takes a second or more.
class WaitCursor {
public:
    WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(previous_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR previous_;
};

}  // namespace dialog
