/*
 * Takes the window's look from the system's current settings: a message font owned by the caller,
 * and the colours and brush for painting labels.
 */
#include "dialog/control_appearance.h"

namespace dialog {

common::Result<UniqueFont> createMessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        return common::fail(common::wrap("read the message font: ", common::Error::system(long(GetLastError()))));
    }
    UniqueFont font(CreateFontIndirectW(&metrics.lfMessageFont));
    if (!font) return common::fail(common::Error("create the message font: CreateFontIndirectW failed"));
    return font;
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
