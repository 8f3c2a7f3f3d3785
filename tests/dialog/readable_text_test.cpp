// The configuration window's text as a user reads it under Wine: every
// control in the system's message font, every caption whole in its control
// at the window's first size and at the smallest it can be made, no control
// over another, and labels on the window's own background.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf.h"
#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog_driver.h"
#include "real_keyboard.h"
#include "store_fixture.h"
#include "support/screen.h"

namespace dialogtest {
namespace {

using namespace std::chrono_literals;
using namespace dialog;

using ReadableTextTest = ClearedStoreTest;

struct ChildSearch {
    HWND parent;
    std::vector<HWND> showing;
};

BOOL CALLBACK collectShowingChild(HWND child, LPARAM parameter) {
    auto* search = reinterpret_cast<ChildSearch*>(parameter);
    if (IsWindowVisible(child) && GetParent(child) == search->parent) search->showing.push_back(child);
    return TRUE;
}

// The window's own controls that show, without their inner parts.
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

LOGFONTW messageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return metrics.lfMessageFont;
}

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
    const int edge = GetSystemMetrics(SM_CXEDGE);
    if (kind == L"Static") return {{text, clientWidth(control), clientHeight(control)}};
    if (kind == L"Button") {
        if ((GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            // The box, then a gap before the text.
            return {{text, clientWidth(control) - GetSystemMetrics(SM_CXMENUCHECK) - 2 * edge, clientHeight(control)}};
        }
        // The raised border and the focus rectangle inside it.
        const int border = edge + GetSystemMetrics(SM_CXFOCUSBORDER);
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

void expectReadableAndApart(HWND window, const char* size) {
    const LOGFONTW expectedFont = messageFont();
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

// The largest port, in the remote port box, between its margins.
void expectFivePortDigitsFit(HWND remotePortBox, const char* size) {
    const LRESULT margins = SendMessageW(remotePortBox, EM_GETMARGINS, 0, 0);
    const int room = clientWidth(remotePortBox) - LOWORD(margins) - HIWORD(margins);
    EXPECT_LE(extentIn(remotePortBox, L"65535").cx, room) << size;
}

TEST_F(ReadableTextTest, EveryCaptionIsWholeInTheMessageFontAndNothingOverlapsAtTheFirstAndTheSmallestSize) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Reverse")}));
    DialogDriver dialog;
    // The page that shows then is made long after the window.
    ASSERT_TRUE(dialog.click(addButtonId));
    ASSERT_TRUE(waitUntil([] { return storedServers().size() == 2; }, 60s));
    ASSERT_EQ(dialog.selectedTab(), 1);
    ASSERT_TRUE(bringToFront(dialog.window()));

    MINMAXINFO limits{};
    SendMessageW(dialog.window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    struct Size {
        const char* name;
        int width;
        int height;
    };
    const Size sizes[] = {{"first size", windowWidth, windowHeight},
                          {"smallest size", limits.ptMinTrackSize.x, limits.ptMinTrackSize.y}};
    for (const Size& size : sizes) {
        SetWindowPos(dialog.window(), nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER);
        RECT outer{};
        GetWindowRect(dialog.window(), &outer);
        ASSERT_EQ(outer.right - outer.left, size.width) << size.name;
        ASSERT_EQ(outer.bottom - outer.top, size.height) << size.name;
        expectReadableAndApart(dialog.window(), size.name);
        expectFivePortDigitsFit(dialog.page().remotePortEdit, size.name);
        std::this_thread::sleep_for(300ms);  // drawn by now
        (void)testsupport::requestScreenshot(std::string("dialog-text-") +
                                             (size.width == windowWidth ? "first" : "smallest"));
    }
}

TEST_F(ReadableTextTest, LabelsAndTheCheckBoxAreOnTheWindowsOwnBackground) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward")}));
    DialogDriver dialog;
    ASSERT_TRUE(bringToFront(dialog.window()));
    std::vector<HWND> captioned;
    for (HWND control : showingControls(dialog.window())) {
        const bool checkBox = (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX;
        if (classOf(control) == L"Static" || (classOf(control) == L"Button" && checkBox)) captioned.push_back(control);
    }
    ASSERT_EQ(captioned.size(), 6u);  // four labels, the footer text, Auto-enable
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    ASSERT_NE(background, GetSysColor(COLOR_BTNFACE));
    const testsupport::Color wanted{GetRValue(background), GetGValue(background), GetBValue(background)};
    // Past the end of the caption, at the right edge: what the control
    // paints there is its background alone.
    const auto pixelBeside = [](const testsupport::Screenshot& shot, HWND control) {
        RECT r{};
        GetWindowRect(control, &r);
        const std::uint32_t pixel =
            shot.pixels[std::size_t(r.top + 2) * std::size_t(shot.width) + std::size_t(r.right - 3)];
        return testsupport::Color{std::uint8_t(pixel >> 16), std::uint8_t(pixel >> 8), std::uint8_t(pixel)};
    };
    for (HWND control : captioned) {
        const bool onBackground = waitUntil(
            [&] {
                const testsupport::Color seen = pixelBeside(testsupport::captureScreen(), control);
                return seen.r == wanted.r && seen.g == wanted.g && seen.b == wanted.b;
            },
            5s);
        EXPECT_TRUE(onBackground) << describe(control);
    }
}

}  // namespace
}  // namespace dialogtest
