#include "dialog/key_box_hint.h"

namespace dialog {

namespace {

constexpr wchar_t editProcedureProperty[] = L"Tarnovale.EditProcedure";
constexpr wchar_t keyStoredProperty[] = L"Tarnovale.KeyStored";

void drawHint(HWND box, HDC dc) {
    if (GetWindowTextLengthW(box) != 0 || GetPropW(box, keyStoredProperty) == nullptr) return;
    RECT text{};
    SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
    const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(box, WM_GETFONT, 0, 0));
    const HGDIOBJ previousFont = font != nullptr ? SelectObject(dc, font) : nullptr;
    const int previousMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF previousColor = SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, keyStoredHint, -1, &text, DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    SetTextColor(dc, previousColor);
    SetBkMode(dc, previousMode);
    if (previousFont != nullptr) SelectObject(dc, previousFont);
}

// The edit box's own drawing first, then the hint over its empty face.
LRESULT CALLBACK keyBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto edit = reinterpret_cast<WNDPROC>(GetPropW(box, editProcedureProperty));
    const LRESULT result = CallWindowProcW(edit, box, message, wParam, lParam);
    switch (message) {
        case WM_PAINT: {
            HDC dc = GetDC(box);
            drawHint(box, dc);
            ReleaseDC(box, dc);
            break;
        }
        case WM_PRINTCLIENT: drawHint(box, reinterpret_cast<HDC>(wParam)); break;
        case WM_NCDESTROY:
            SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit));
            RemovePropW(box, editProcedureProperty);
            RemovePropW(box, keyStoredProperty);
            break;
        default: break;
    }
    return result;
}

}  // namespace

void drawKeyHintIn(HWND keyBox) {
    if (keyBox == nullptr) return;
    const LONG_PTR edit = GetWindowLongPtrW(keyBox, GWLP_WNDPROC);
    if (!SetPropW(keyBox, editProcedureProperty, reinterpret_cast<HANDLE>(edit))) return;
    SetWindowLongPtrW(keyBox, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(keyBoxProcedure));
}

void markKeyStored(HWND keyBox, bool stored) {
    if (keyBox == nullptr) return;
    if (stored) {
        SetPropW(keyBox, keyStoredProperty, reinterpret_cast<HANDLE>(1));
    } else {
        RemovePropW(keyBox, keyStoredProperty);
    }
    InvalidateRect(keyBox, nullptr, TRUE);
}

}  // namespace dialog
