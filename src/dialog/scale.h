#pragma once

#include <windows.h>

namespace dialog {

// The window's layout is given in pixels at 96 dpi, the scale of 100 %. At
// another scale every length is that value times dpi / 96, rounded once to
// the nearest pixel.
class Scale {
public:
    explicit Scale(UINT dpi) : dpi_(int(dpi)) {}

    int operator()(int lengthAt96) const { return MulDiv(lengthAt96, dpi_, USER_DEFAULT_SCREEN_DPI); }
    UINT dpi() const { return UINT(dpi_); }

private:
    int dpi_;
};

// The outer size of a window of `style` and `exStyle` that is `width` x
// `height` at 96 dpi: its client area scaled to `dpi`, in the frame that the
// system draws at `dpi`. At 96 dpi it is width x height.
SIZE scaledWindowSize(int width, int height, DWORD style, DWORD exStyle, UINT dpi);
// The other way: the size at 96 dpi of a window `size` large at `dpi`.
SIZE unscaledWindowSize(SIZE size, DWORD style, DWORD exStyle, UINT dpi);

}  // namespace dialog
