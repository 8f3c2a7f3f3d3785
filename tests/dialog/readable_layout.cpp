#include "readable_layout.h"

#include <gtest/gtest.h>

#include "common/utf.h"
#include "dialog_driver.h"

namespace dialogtest {

namespace {

struct ChildSearch {
    HWND parent;
    std::vector<HWND> showing;
};

BOOL CALLBACK collectShowingChild(HWND child, LPARAM parameter) {
    auto* search = reinterpret_cast<ChildSearch*>(parameter);
    if (IsWindowVisible(child) && GetParent(child) == search->parent) search->showing.push_back(child);
    return TRUE;
}

}  // namespace

std::vector<HWND> showingControls(HWND window) {
    ChildSearch search{window, {}};
    EnumChildWindows(window, collectShowingChild, reinterpret_cast<LPARAM>(&search));
    return search.showing;
}

std::wstring classOf(HWND control) {
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    return name;
}

std::string describe(HWND control) { return common::narrow(classOf(control)) + " \"" + windowText(control) + "\""; }

namespace {}  // namespace

LOGFONTW messageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    return metrics.lfMessageFont;
}

namespace {

// What `text` takes in `control`'s own font.
SIZE extentIn(HWND control, const std::wstring& text) {
    SIZE size{};
    HDC dc = GetDC(control);
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return size;
}

int clientWidth(HWND control) {
    RECT r{};
    GetClientRect(control, &r);
    return r.right - r.left;
}

int clientHeight(HWND control) {
    RECT r{};
    GetClientRect(control, &r);
    return r.bottom - r.top;
}

// A caption and the room its control gives it.
struct Caption {
    std::wstring text;
    int width;
    int height;
};

std::vector<Caption> captionsOf(HWND control) {
    const std::wstring kind = classOf(control);
    const std::wstring text = common::widen(windowText(control));
    // The metrics of the control's own scale.
    const UINT dpi = GetDpiForWindow(control);
    const int edge = GetSystemMetricsForDpi(SM_CXEDGE, dpi);
    if (kind == L"Static") return {{text, clientWidth(control), clientHeight(control)}};
    if (kind == L"Button") {
        if ((GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            // The box, then a gap before the text.
            return {{text, clientWidth(control) - GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi) - 2 * edge,
                     clientHeight(control)}};
        }
        // The raised border and the focus rectangle inside it.
        const int border = edge + GetSystemMetricsForDpi(SM_CXFOCUSBORDER, dpi);
        return {{text, clientWidth(control) - 2 * border, clientHeight(control) - 2 * border}};
    }
    if (kind == L"ComboBox") {
        // Each choice in the part beside the drop button.
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        GetComboBoxInfo(control, &info);
        std::vector<Caption> choices;
        const int count = int(SendMessageW(control, CB_GETCOUNT, 0, 0));
        for (int index = 0; index < count; ++index) {
            wchar_t choice[64] = {};
            SendMessageW(control, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(choice));
            choices.push_back(
                {choice, info.rcItem.right - info.rcItem.left - 2 * edge, info.rcItem.bottom - info.rcItem.top});
        }
        return choices;
    }
    return {};  // edit boxes hold what is typed; the tab strip sizes its tabs to their labels
}

RECT placeIn(HWND window, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

void expectReadableAndApart(HWND window, const std::string& size, const LOGFONTW& expectedFont) {
    const std::vector<HWND> controls = showingControls(window);
    ASSERT_EQ(controls.size(), 17u) << size;  // the tab strip, "+", one page, the footer
    RECT client{};
    GetClientRect(window, &client);
    for (HWND control : controls) {
        LOGFONTW font{};
        ASSERT_NE(GetObjectW(reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font), 0)
            << describe(control) << " has no font of its own";
        EXPECT_EQ(std::wstring(font.lfFaceName), std::wstring(expectedFont.lfFaceName)) << describe(control);
        EXPECT_EQ(font.lfHeight, expectedFont.lfHeight) << describe(control);
        EXPECT_EQ(font.lfWeight, expectedFont.lfWeight) << describe(control);
        for (const Caption& caption : captionsOf(control)) {
            const SIZE needed = extentIn(control, caption.text);
            EXPECT_LE(needed.cx, caption.width) << size << ": " << describe(control) << " cut off";
            EXPECT_LE(needed.cy, caption.height) << size << ": " << describe(control) << " cut off";
        }
        const RECT place = placeIn(window, control);
        EXPECT_TRUE(place.left >= 0 && place.top >= 0 && place.right <= client.right && place.bottom <= client.bottom)
            << size << ": " << describe(control) << " not wholly in the window";
    }
    for (std::size_t first = 0; first < controls.size(); ++first) {
        for (std::size_t second = first + 1; second < controls.size(); ++second) {
            const RECT a = placeIn(window, controls[first]);
            const RECT b = placeIn(window, controls[second]);
            RECT common{};
            EXPECT_FALSE(IntersectRect(&common, &a, &b))
                << size << ": " << describe(controls[first]) << " and " << describe(controls[second]) << " overlap";
        }
    }
}

void expectFivePortDigitsFit(HWND remotePortBox, const std::string& size) {
    const LRESULT margins = SendMessageW(remotePortBox, EM_GETMARGINS, 0, 0);
    const int room = clientWidth(remotePortBox) - LOWORD(margins) - HIWORD(margins);
    EXPECT_LE(extentIn(remotePortBox, L"65535").cx, room) << size;
}

}  // namespace dialogtest
