#include "dialog/scale.h"

namespace dialog {

namespace {

SIZE frameAt(DWORD style, DWORD exStyle, UINT dpi) {
    RECT frame{};
    AdjustWindowRectExForDpi(&frame, style, FALSE, exStyle, dpi);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace

SIZE scaledWindowSize(int width, int height, DWORD style, DWORD exStyle, UINT dpi) {
    const SIZE frame96 = frameAt(style, exStyle, USER_DEFAULT_SCREEN_DPI);
    const SIZE frame = frameAt(style, exStyle, dpi);
    const Scale scale(dpi);
    return SIZE{scale(width - frame96.cx) + frame.cx, scale(height - frame96.cy) + frame.cy};
}

SIZE unscaledWindowSize(SIZE size, DWORD style, DWORD exStyle, UINT dpi) {
    const SIZE frame96 = frameAt(style, exStyle, USER_DEFAULT_SCREEN_DPI);
    const SIZE frame = frameAt(style, exStyle, dpi);
    const int dpiValue = int(dpi);
    return SIZE{MulDiv(size.cx - frame.cx, USER_DEFAULT_SCREEN_DPI, dpiValue) + frame96.cx,
                MulDiv(size.cy - frame.cy, USER_DEFAULT_SCREEN_DPI, dpiValue) + frame96.cy};
}

}  // namespace dialog
