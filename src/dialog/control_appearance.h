#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

#include "common/error.h"

namespace dialog {

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The font Windows' own dialogs and message boxes write in (the message font
// of the non-client metrics) at `dpi`, made anew for each window and each
// scale so that a change of the system's settings shows in the next window
// opened.
common::Result<UniqueFont> createMessageFont(UINT dpi);

// The program's icon (the ICON resource of the executable) drawn at
// `pixels` square; none in a program that carries no icon.
UniqueIcon loadProgramIcon(int pixels);

// The answer to WM_CTLCOLORSTATIC: labels and the check box drawn on the
// window's own background, not on a patch of the button face colour.
LRESULT drawOnWindowBackground(HDC hdc);

}  // namespace dialog
