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
#include "readable_layout.h"
#include "real_keyboard.h"
#include "store_fixture.h"
#include "support/screen.h"

namespace dialogtest {
namespace {

using namespace std::chrono_literals;
using namespace dialog;

using ReadableTextTest = ClearedStoreTest;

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
        expectReadableAndApart(dialog.window(), size.name, messageFont(GetDpiForWindow(dialog.window())));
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

// The pixels of the box's face, as it draws itself, that are not the
// window's background: what it writes there.
int writtenPixels(HWND box) {
    RECT client{};
    GetClientRect(box, &client);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    ReleaseDC(nullptr, screen);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    SendMessageW(box, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    int written = 0;
    for (int y = 0; y < client.bottom; ++y) {
        for (int x = 0; x < client.right; ++x) written += GetPixel(dc, x, y) != background;
    }
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return written;
}

// The key is never shown; an empty box says in grey when one is stored.
TEST_F(ReadableTextTest, AnEmptyKeyBoxSaysWhenItsRecordHoldsAStoredKey) {
    config::ServerConfig keyless;
    keyless.Server = "b.example";
    keyless.RemotePort = 22;
    keyless.TunnelType = "Forward";
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 1, "Forward"), keyless}));
    DialogDriver dialog;
    ASSERT_TRUE(bringToFront(dialog.window()));
    const int hint = writtenPixels(dialog.page().keyEdit);
    EXPECT_GT(hint, 100) << "no hint in the keyed record's box";
    EXPECT_EQ(windowText(dialog.page().keyEdit), "");
    std::this_thread::sleep_for(300ms);  // drawn by now
    (void)testsupport::requestScreenshot("key-box-hint");

    // Typing hides it; emptying the box shows it again.
    dialog.type(dialog.page().keyEdit, "x");
    EXPECT_LT(writtenPixels(dialog.page().keyEdit), hint / 4);
    dialog.type(dialog.page().keyEdit, "");
    EXPECT_EQ(writtenPixels(dialog.page().keyEdit), hint);

    dialog.selectTab(1);
    ASSERT_TRUE(waitUntil([&] { return dialog.selectedTab() == 1; }, 5s));
    EXPECT_EQ(writtenPixels(dialog.page().keyEdit), 0) << "a hint in the box of a record without a key";

    // A new record's box, once its keys are made and stored.
    ASSERT_TRUE(dialog.click(addButtonId));
    ASSERT_TRUE(dialog.waitUntilKeyed());
    ASSERT_EQ(dialog.selectedTab(), 2);
    EXPECT_EQ(windowText(dialog.page().keyEdit), "");
    EXPECT_EQ(writtenPixels(dialog.page().keyEdit), hint);
    EXPECT_TRUE(dialog.close());
}

}  // namespace
}  // namespace dialogtest
