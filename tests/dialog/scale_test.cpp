// The configuration window at each display scale a laptop runs at: 100, 125,
// 150 and 200 % (96, 120, 144 and 192 dpi), each set as Windows' LogPixels
// before a program of its own starts, since the scale is read when a
// program starts. In each the window is laid out for the scale: its client
// area and every length scaled, every caption whole in the message font of
// that scale, nothing over anything at the smallest size, five digits in the
// port box. A picture of each is kept in the screenshots folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "common/utf.h"
#include "config/store.h"
#include "dialog/common_controls.h"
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

// Where the parent hands the scale to the program it starts.
constexpr wchar_t scaleVariable[] = L"TARNOVALE_TEST_DPI";
constexpr wchar_t desktopKey[] = L"Control Panel\\Desktop";

// The scale this program was started to check; none in the parent.
UINT scaleToCheck() {
    const char* text = std::getenv("TARNOVALE_TEST_DPI");
    return text == nullptr ? 0 : UINT(std::strtoul(text, nullptr, 10));
}

// LogPixels of the current user set to `dpi` while this lives; the value
// before, or none, comes back after.
class LogPixelsSetting {
public:
    explicit LogPixelsSetting(DWORD dpi) {
        DWORD size = sizeof previous_;
        hadValue_ = RegGetValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &previous_,
                                 &size) == ERROR_SUCCESS;
        set(dpi);
    }
    ~LogPixelsSetting() {
        if (hadValue_) {
            set(previous_);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels");
        }
    }
    LogPixelsSetting(const LogPixelsSetting&) = delete;
    LogPixelsSetting& operator=(const LogPixelsSetting&) = delete;

private:
    static void set(DWORD dpi) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi),
                  ERROR_SUCCESS);
    }
    DWORD previous_ = 0;
    bool hadValue_ = false;
};

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Runs this program's tests of one scale in a program of its own; its exit
// status, or a description of what went wrong.
std::string runAtScale(UINT dpi) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowAtScale.*";
    SetEnvironmentVariableW(scaleVariable, std::to_wstring(dpi).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const BOOL made =
        CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started);
    SetEnvironmentVariableW(scaleVariable, nullptr);
    if (!made) return "not started: " + std::to_string(GetLastError());
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    if (WaitForSingleObject(process.get(), 120'000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        return "did not end within 120 s";
    }
    DWORD status = 1;
    GetExitCodeProcess(process.get(), &status);
    return "exit status " + std::to_string(status);
}

TEST(ScaleTest, TheWindowIsLaidOutForEachScale) {
    if (scaleToCheck() != 0) GTEST_SKIP() << "the program of one scale";
    for (const UINT dpi : {96u, 120u, 144u, 192u}) {
        LogPixelsSetting setting(dpi);
        EXPECT_EQ(runAtScale(dpi), "exit status 0") << dpi << " dpi";
    }
}

class WindowAtScale : public ClearedStoreTest {
protected:
    void SetUp() override {
        if (dpi_ == 0) GTEST_SKIP() << "run by ScaleTest, one program per scale";
        // Wine took the LogPixels setting: otherwise this is not the scale meant.
        ASSERT_EQ(GetDpiForSystem(), dpi_);
    }
    const UINT dpi_ = scaleToCheck();
    const std::string scaleName_ = std::to_string(scaleToCheck()) + "dpi";
};

int scaled(int lengthAt96, UINT dpi) { return MulDiv(lengthAt96, int(dpi), 96); }

SIZE clientSize(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return SIZE{client.right, client.bottom};
}

SIZE frameAt(UINT dpi) {
    RECT frame{};
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT, dpi);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// The client area of a window of `width` x `height` at 96 dpi, at `dpi`.
SIZE expectedClient(int width, int height, UINT dpi) {
    const SIZE frame96 = frameAt(96);
    return SIZE{scaled(width - frame96.cx, dpi), scaled(height - frame96.cy, dpi)};
}

RECT placeIn(HWND window, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST_F(WindowAtScale, ClientAreaCaptionsAndPortBoxAreScaledWithNothingCutAtTheFirstAndTheSmallestSize) {
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 65535, "Reverse")}));
    DialogDriver dialog;
    ASSERT_NE(dialog.window(), nullptr);
    ASSERT_TRUE(bringToFront(dialog.window()));
    EXPECT_EQ(GetDpiForWindow(dialog.window()), dpi_);

    const SIZE first = clientSize(dialog.window());
    const SIZE wanted = expectedClient(windowWidth, windowHeight, dpi_);
    EXPECT_EQ(first.cx, wanted.cx);
    EXPECT_EQ(first.cy, wanted.cy);
    // The layout's numbers scaled: the key box's corner and the tab strip's height.
    const RECT keyBox = placeIn(dialog.window(), dialog.page().keyEdit);
    EXPECT_EQ(keyBox.left, scaled(16, dpi_));
    EXPECT_EQ(keyBox.top, scaled(94, dpi_));
    const RECT tabs = placeIn(dialog.window(), dialog.control(tabStripId));
    EXPECT_EQ(tabs.bottom - tabs.top, scaled(28, dpi_));

    expectReadableAndApart(dialog.window(), scaleName_ + ", first size", messageFont(dpi_));
    expectFivePortDigitsFit(dialog.page().remotePortEdit, scaleName_ + ", first size");
    std::this_thread::sleep_for(300ms);  // drawn by now
    (void)testsupport::requestScreenshot("dialog-" + scaleName_);

    MINMAXINFO limits{};
    SendMessageW(dialog.window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    SetWindowPos(dialog.window(), nullptr, 0, 0, limits.ptMinTrackSize.x, limits.ptMinTrackSize.y,
                 SWP_NOMOVE | SWP_NOZORDER);
    const SIZE smallest = clientSize(dialog.window());
    const SIZE wantedSmallest = expectedClient(minimumWindowWidth, minimumWindowHeight, dpi_);
    EXPECT_EQ(smallest.cx, wantedSmallest.cx);
    EXPECT_EQ(smallest.cy, wantedSmallest.cy);
    expectReadableAndApart(dialog.window(), scaleName_ + ", smallest size", messageFont(dpi_));
    expectFivePortDigitsFit(dialog.page().remotePortEdit, scaleName_ + ", smallest size");
    std::this_thread::sleep_for(300ms);
    (void)testsupport::requestScreenshot("dialog-" + scaleName_ + "-smallest");
    EXPECT_TRUE(dialog.close());
}

// The window and its message boxes wear the program's icon.
TEST_F(WindowAtScale, TheWindowAndItsBoxesCarryTheProgramsIconAtTheSizesOfItsScale) {
    DialogDriver dialog;
    ASSERT_NE(dialog.window(), nullptr);
    const auto icon = [&](WPARAM which) {
        return reinterpret_cast<HICON>(SendMessageW(dialog.window(), WM_GETICON, which, 0));
    };
    EXPECT_EQ(iconWidth(icon(ICON_BIG)), GetSystemMetricsForDpi(SM_CXICON, dpi_));
    EXPECT_EQ(iconWidth(icon(ICON_SMALL)), GetSystemMetricsForDpi(SM_CXSMICON, dpi_));
    ASSERT_TRUE(dialog.waitUntilKeyed());
    // The question about an unsaved change.
    dialog.type(dialog.page().serverEdit, "changed.example");
    ASSERT_TRUE(dialog.closeAndAnswer(IDCANCEL));
    EXPECT_EQ(dialog.lastBoxIconWidth(), GetSystemMetricsForDpi(SM_CXICON, dpi_));
    EXPECT_TRUE(dialog.close());
}

// A window dragged to a monitor of another scale: Windows says so with
// WM_DPICHANGED and a rectangle for the new scale.
TEST_F(WindowAtScale, MovedToAMonitorOfAnotherScaleTheWindowTakesItsFontAndLayout) {
    if (dpi_ != 96) GTEST_SKIP() << "from 100 % to 150 %, once";
    ASSERT_TRUE(config::SaveServers({keyedRecord("a.example", 65535, "Forward")}));
    DialogDriver dialog;
    ASSERT_NE(dialog.window(), nullptr);
    ASSERT_TRUE(bringToFront(dialog.window()));
    RECT outer{};
    GetWindowRect(dialog.window(), &outer);
    const UINT target = 144;
    const SIZE size{scaled(windowWidth - frameAt(96).cx, target) + frameAt(target).cx,
                    scaled(windowHeight - frameAt(96).cy, target) + frameAt(target).cy};
    RECT suggested{outer.left, outer.top, outer.left + size.cx, outer.top + size.cy};
    SendMessageW(dialog.window(), WM_DPICHANGED, MAKEWPARAM(target, target), reinterpret_cast<LPARAM>(&suggested));

    RECT now{};
    GetWindowRect(dialog.window(), &now);
    EXPECT_EQ(now.right - now.left, size.cx);
    EXPECT_EQ(now.bottom - now.top, size.cy);
    // The key box: the page's one edit box of many lines.
    HWND keyEdit = nullptr;
    for (HWND control : showingControls(dialog.window())) {
        if (classOf(control) == L"Edit" && (GetWindowLongW(control, GWL_STYLE) & ES_MULTILINE) != 0) keyEdit = control;
    }
    const RECT keyBox = placeIn(dialog.window(), keyEdit);
    EXPECT_EQ(keyBox.left, scaled(16, target));
    EXPECT_EQ(keyBox.top, scaled(94, target));
    MINMAXINFO limits{};
    SendMessageW(dialog.window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, scaled(minimumWindowWidth - frameAt(96).cx, target) + frameAt(target).cx);
    // Every control in the message font of the new scale, every caption whole in it.
    expectReadableAndApart(dialog.window(), "moved to 144 dpi", messageFont(target));
    EXPECT_TRUE(dialog.close());
}

// The common controls of today, as the manifest asks for them: the system's
// side-by-side copy of version 6 (in WinSxS), never one beside the program.
TEST_F(WindowAtScale, TheCommonControlsLoadedAreTheSystemsVersionSix) {
    if (dpi_ != 96) GTEST_SKIP() << "once";
    ASSERT_TRUE(loadCommonControls());
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr);
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(controls, path, MAX_PATH), 0u);
    std::wstring lower(path);
    for (wchar_t& c : lower) c = wchar_t(towlower(c));
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    std::wstring sideBySide = std::wstring(windows) + L"\\winsxs\\";
    for (wchar_t& c : sideBySide) c = wchar_t(towlower(c));
    EXPECT_EQ(lower.rfind(sideBySide, 0), 0u) << common::narrow(path);
    EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::wstring::npos)
        << common::narrow(path);
}

}  // namespace
}  // namespace dialogtest
