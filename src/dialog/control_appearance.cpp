#include "dialog/control_appearance.h"

namespace dialog {

namespace {

// The ICON of the program's resources (src/app/resources/tarnovale.rc.in).
constexpr WORD programIconId = 1;

}  // namespace

common::Result<UniqueFont> createMessageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        return common::fail(common::wrap("read the message font: ", common::Error::system(long(GetLastError()))));
    }
    UniqueFont font(CreateFontIndirectW(&metrics.lfMessageFont));
    if (!font) return common::fail(common::Error("create the message font: CreateFontIndirectW failed"));
    return font;
}

UniqueIcon loadProgramIcon(int pixels) {
    return UniqueIcon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(programIconId),
                                                    IMAGE_ICON, pixels, pixels, LR_DEFAULTCOLOR)));
}

LRESULT drawOnWindowBackground(HDC hdc) {
    SetBkMode(hdc, TRANSPARENT);
    // The same system colour as the brush returned below, so the text's background matches the
    // area around it.
    SetBkColor(hdc, GetSysColor(COLOR_WINDOW));
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    // A system brush: it belongs to the system and is never deleted.
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

}  // namespace dialog
