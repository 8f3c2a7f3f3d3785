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

// The font Windows' own dialogs and message boxes write in (the message font
// of the non-client metrics), made anew for each window so that a change of
// the system's settings shows in the next window opened.
common::Result<UniqueFont> createMessageFont();

// The answer to WM_CTLCOLORSTATIC: labels and the check box drawn on the
// window's own background, not on a patch of the button face colour.
LRESULT drawOnWindowBackground(HDC hdc);

}  // namespace dialog
