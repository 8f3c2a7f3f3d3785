#include "dialog_driver.h"

#include <commctrl.h>

#include <cstring>
#include <vector>

#include "common/utf.h"
#include "dialog/config_window.h"
#include "dialog/dialog.h"
#include "support/screen.h"

namespace dialogtest {

namespace {

using namespace std::chrono_literals;

HWND findOwnWindow(const wchar_t* className, const wchar_t* title) {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, className, title)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(found, &owner);
        if (owner == GetCurrentProcessId() && IsWindowVisible(found)) return found;
    }
    return nullptr;
}

struct ChildSearch {
    std::vector<HWND> visible;
};

BOOL CALLBACK collectVisibleChild(HWND child, LPARAM parameter) {
    if (IsWindowVisible(child)) reinterpret_cast<ChildSearch*>(parameter)->visible.push_back(child);
    return TRUE;
}

std::wstring className(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

}  // namespace

std::string windowText(HWND hwnd) { return dialog::getText(hwnd); }

int iconWidth(HICON icon) {
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

DialogDriver::DialogDriver(tray::WindowRequests* tray, dialog::WindowMemory* memory) {
    thread_ = std::thread([this, tray, memory] { result_ = dialog::ShowConfigDialog(tray, std::nullopt, memory); });
    waitUntil([this] { return (window_ = findOwnWindow(dialog::windowClassName, dialog::windowTitle)) != nullptr; },
              30s);
    waitUntil([this] { return !windowText(control(dialog::statusLabelId)).empty(); }, 10s);
}

DialogDriver::~DialogDriver() {
    if (thread_.joinable()) (void)close();
}

common::Result<void> DialogDriver::close() {
    if (window_ != nullptr) {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        // Changes a test left unsaved are discarded, as the user may.
        waitUntil(
            [this] {
                if (HWND box = findOwnWindow(L"#32770", L"Tarnovale")) PostMessageW(box, WM_COMMAND, IDNO, 0);
                return !IsWindow(window_);
            },
            60s);
    }
    if (thread_.joinable()) thread_.join();
    window_ = nullptr;
    if (!result_) return common::fail("the window never opened");
    return *result_;
}

VisiblePage DialogDriver::page() const {
    ChildSearch search;
    EnumChildWindows(window_, collectVisibleChild, reinterpret_cast<LPARAM>(&search));
    VisiblePage page;
    // The page's places at 96 dpi, scaled to the window's.
    const int dpi = int(GetDpiForWindow(window_));
    const auto at = [dpi](int lengthAt96) { return MulDiv(lengthAt96, dpi, 96); };
    for (HWND child : search.visible) {
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&r), 2);
        const std::wstring name = className(child);
        if (name == L"ComboBox") page.tunnelTypeBox = child;
        if (name != L"Edit") continue;
        if (r.top == at(46))
            page.serverEdit = child;
        else if (r.top == at(94))
            page.keyEdit = child;
        else if (r.left == at(114))
            page.localPortEdit = child;
        else if (r.left == at(353))
            page.remotePortEdit = child;
    }
    return page;
}

std::vector<std::string> DialogDriver::tabLabels() const {
    HWND tabs = control(dialog::tabStripId);
    std::vector<std::string> labels;
    const int count = int(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
        wchar_t text[32] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 32;
        SendMessageW(tabs, TCM_GETITEMW, WPARAM(index), reinterpret_cast<LPARAM>(&item));
        labels.push_back(common::narrow(text));
    }
    return labels;
}

int DialogDriver::selectedTab() const { return int(SendMessageW(control(dialog::tabStripId), TCM_GETCURSEL, 0, 0)); }

bool DialogDriver::click(int id) {
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control(id)),
                               SMTO_NORMAL, 60000, &answer) != 0;
}

void DialogDriver::selectTab(int index) {
    HWND tabs = control(dialog::tabStripId);
    SendMessageW(tabs, TCM_SETCURSEL, WPARAM(index), 0);
    NMHDR change{tabs, UINT_PTR(dialog::tabStripId), UINT(TCN_SELCHANGE)};
    SendMessageW(window_, WM_NOTIFY, dialog::tabStripId, reinterpret_cast<LPARAM>(&change));
}

std::optional<std::string> DialogDriver::clickForError(int id, const char* screenshot) {
    return clickAndAnswer(id, IDOK, screenshot);
}

std::optional<std::string> DialogDriver::clickAndAnswer(int id, int answer, const char* screenshot) {
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control(id)));
    return answerBox(answer, screenshot);
}

std::optional<std::string> DialogDriver::closeAndAnswer(int answer, const char* screenshot) {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    return answerBox(answer, screenshot);
}

std::optional<std::string> DialogDriver::answerBox(int answer, const char* screenshot) {
    HWND box = nullptr;
    if (!waitUntil([&] { return (box = findOwnWindow(L"#32770", L"Tarnovale")) != nullptr; }, 60s)) return std::nullopt;
    // The message box's text is its static control 0xFFFF.
    const std::string text = windowText(GetDlgItem(box, 0xFFFF));
    lastDefaultButton_ = 0;
    for (const int id : {IDOK, IDYES, IDNO, IDCANCEL}) {
        HWND button = GetDlgItem(box, id);
        if (button != nullptr && (GetWindowLongW(button, GWL_STYLE) & BS_DEFPUSHBUTTON) != 0) lastDefaultButton_ = id;
    }
    lastBoxIconWidth_ = iconWidth(reinterpret_cast<HICON>(SendMessageW(box, WM_GETICON, ICON_BIG, 0)));
    if (screenshot != nullptr) {
        std::this_thread::sleep_for(300ms);  // drawn by now
        (void)testsupport::requestScreenshot(screenshot);
    }
    PostMessageW(box, WM_COMMAND, WPARAM(answer), 0);
    waitUntil([] { return findOwnWindow(L"#32770", L"Tarnovale") == nullptr; }, 10s);
    DWORD_PTR ended = 0;
    SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &ended);  // the action has ended
    return text;
}

bool DialogDriver::waitUntilKeyed() {
    return waitUntil([this] { return IsWindowEnabled(control(dialog::addButtonId)) != FALSE; }, 120s);
}

bool DialogDriver::closedWithin(std::chrono::milliseconds maxWait) {
    return waitUntil([this] { return !IsWindow(window_); }, maxWait);
}

void DialogDriver::type(HWND box, const std::string& text) {
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(common::widen(text).c_str()));
}

void DialogDriver::chooseTunnelType(int index) {
    HWND box = page().tunnelTypeBox;
    SendMessageW(box, CB_SETCURSEL, WPARAM(index), 0);
    // What the box tells its window when the user picks an entry.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(box), CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}

std::optional<std::string> clipboardText() {
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::string> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = common::narrow(units);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void setClipboardText(const std::string& text) {
    const std::wstring wide = common::widen(text);
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

}  // namespace dialogtest
