#include "dialog/config_window.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common/utf.h"
#include "config/store.h"
#include "dialog/key_box_hint.h"
#include "dialog/page_fields.h"
#include "dialog/port_text.h"
#include "dialog/scale.h"

namespace dialog {

namespace {

constexpr DWORD childStyle = WS_CHILD;
constexpr DWORD visibleChildStyle = WS_CHILD | WS_VISIBLE;
// Every control is a group of its own, as a label is in a dialog box: the
// arrow keys stay with the edit boxes, the type box and the tab strip, and
// never move the focus from a button or onto a label.
constexpr DWORD ownGroup = WS_GROUP;
constexpr DWORD tabStop = WS_TABSTOP | WS_GROUP;

void sendTabItem(HWND tabs, UINT message, int index) {
    std::wstring label = std::to_wstring(index + 1);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = label.data();
    SendMessageW(tabs, message, WPARAM(index), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

std::vector<HWND> TabPage::handles() const {
    return {serverLabel,   serverEdit,          keyLabel,           keyEdit,       localPortLabel,
            localPortEdit, remotePortLabel,     remotePortEdit,     tunnelTypeBox, saveButton,
            deleteButton,  copyPublicKeyButton, reviewHostKeyButton};
}

std::string getText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring buffer(std::size_t(std::max(length, 0)) + 1, L'\0');
    GetWindowTextW(control, buffer.data(), int(buffer.size()));
    buffer.resize(wcslen(buffer.c_str()));
    return common::narrow(buffer);
}

void setWindowText(HWND control, const std::string& text) { SetWindowTextW(control, common::widen(text).c_str()); }

void setButton(HWND button, const std::string& label, bool enabled) {
    setWindowText(button, label);
    EnableWindow(button, enabled);
}

int tunnelTypeEntry(std::string_view tunnelType) {
    for (int entry = 1; entry < int(std::size(tunnelTypeEntries)); ++entry) {
        if (tunnelType == tunnelTypeEntries[entry]) return entry;
    }
    return 0;
}

std::string shownTunnelType(HWND box) {
    if (box == nullptr) return tunnelTypeEntries[0];
    const LRESULT entry = SendMessageW(box, CB_GETCURSEL, 0, 0);
    return entry >= 0 && entry < LRESULT(std::size(tunnelTypeEntries)) ? tunnelTypeEntries[entry]
                                                                       : tunnelTypeEntries[0];
}

void enableRemoteBoxForType(const TabPage& page) {
    EnableWindow(page.remotePortEdit, shownTunnelType(page.tunnelTypeBox) != "Dynamic");
}

HWND ConfigWindow::createControl(const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle,
                                 int id) {
    HWND control = CreateWindowExW(exStyle, className, common::widen(text).c_str(), style, 0, 0, 0, 0, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    if (control != nullptr && font_) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    return control;
}

// Tab goes through the controls in reading order, which is the order they
// are made in: the tab strip, "+", the page that shows (server box, Copy
// Public Key, key box, local port, type, remote port, Save, Delete), then the
// footer (Auto-enable, Connect All). Pages are made after the footer, so each
// new page moves the footer back to the end; the hidden pages are passed over.
void ConfigWindow::createControls() {
    // Without the message font the window still works, in the system font.
    if (auto made = createMessageFont(dpi_)) font_ = std::move(*made);
    tabStrip_ = createControl(WC_TABCONTROLW, "", visibleChildStyle | tabStop, 0, tabStripId);
    addButton_ = createControl(L"BUTTON", "+", visibleChildStyle | tabStop, 0, addButtonId);
    createControl(L"BUTTON", "Auto-enable", visibleChildStyle | tabStop | BS_AUTOCHECKBOX, 0, autoEnableBoxId);
    statusLabel_ = createControl(L"STATIC", "", visibleChildStyle | ownGroup | SS_LEFT, 0, statusLabelId);
    connectAllButton_ = createControl(L"BUTTON", "Connect All", visibleChildStyle | tabStop, 0, connectAllButtonId);
    const int count = int(servers_.size());
    for (int index = 0; index < count; ++index) {
        insertTab(index);
        createTabPage(index);
    }
}

void ConfigWindow::insertTab(int index) { sendTabItem(tabStrip_, TCM_INSERTITEMW, index); }

void ConfigWindow::updateTabLabel(int index) { sendTabItem(tabStrip_, TCM_SETITEMW, index); }

void ConfigWindow::createTabPage(int index) {
    const config::ServerConfig& record = servers_[std::size_t(index)];
    TabPage page;
    page.serverLabel = createControl(L"STATIC", "Server:", childStyle | ownGroup, 0, 0);
    page.serverEdit = createControl(L"EDIT", record.Server, childStyle | tabStop | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0);
    page.keyLabel = createControl(L"STATIC", "Private Key:", childStyle | ownGroup, 0, 0);
    page.copyPublicKeyButton =
        createControl(L"BUTTON", "Copy Public Key", childStyle | tabStop, 0, firstCopyPublicKeyButtonId + index);
    // Never filled from the record: a stored private key is not shown. A key
    // is pasted, not typed, so the box has no ES_WANTRETURN: Enter saves from
    // here as from every other box (Ctrl+Enter makes a new line) and Tab
    // leaves it.
    page.keyEdit = createControl(L"EDIT", "", childStyle | tabStop | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL,
                                 WS_EX_CLIENTEDGE, 0);
    drawKeyHintIn(page.keyEdit);
    markKeyStored(page.keyEdit, !record.PrivateKey.empty());
    page.localPortLabel = createControl(L"STATIC", "Local Port:", childStyle | ownGroup, 0, 0);
    // Digits alone can be typed; a paste still brings anything, which the
    // range check on Save refuses. The remote port box takes any text and
    // Save checks it.
    page.localPortEdit = createControl(L"EDIT", portText(record.LocalPort),
                                       childStyle | tabStop | ES_AUTOHSCROLL | ES_NUMBER, WS_EX_CLIENTEDGE, 0);
    createTunnelTypeBox(page, index, record.TunnelType);
    page.remotePortLabel = createControl(L"STATIC", "Remote Port:", childStyle | ownGroup, 0, 0);
    page.remotePortEdit =
        createControl(L"EDIT", remoteBoxText(record), childStyle | tabStop | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0);
    enableRemoteBoxForType(page);
    page.saveButton = createControl(L"BUTTON", "Save", childStyle | tabStop, 0, firstSaveButtonId + index);
    page.reviewHostKeyButton =
        createControl(L"BUTTON", "Review host key", childStyle | tabStop, 0, firstReviewHostKeyButtonId + index);
    page.deleteButton = createControl(L"BUTTON", "Delete", childStyle | tabStop, 0, firstDeleteButtonId + index);
    pages_[std::size_t(index)] = page;
    showTabPage(index, SW_HIDE);
    for (HWND footer : {GetDlgItem(window_, autoEnableBoxId), statusLabel_, connectAllButton_}) {
        SetWindowPos(footer, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

HWND ConfigWindow::createTunnelTypeBox(TabPage& page, int tabIndex, const std::string& tunnelType) {
    const int entry = tunnelTypeEntry(tunnelType);
    HWND combo = createControl(L"ComboBox", "", childStyle | tabStop | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0,
                               firstTunnelTypeBoxId + tabIndex);
    if (combo == nullptr) return nullptr;
    for (const char* name : tunnelTypeEntries) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(common::widen(name).c_str()));
    }
    SendMessageW(combo, CB_SETCURSEL, WPARAM(entry), 0);
    setWindowText(combo, tunnelTypeEntries[entry]);
    page.tunnelTypeBox = combo;
    return combo;
}

void ConfigWindow::showTabPage(int index, int command) {
    if (index < 0 || index >= int(pages_.size())) return;
    for (HWND control : pages_[std::size_t(index)].handles()) ShowWindow(control, command);
    if (command == SW_SHOW) updateHostKeyReview(index);
}

// The layout at 96 dpi; at other scales each of its numbers is scaled once
// (Scale), and the window's width and height are those of its client area.
void ConfigWindow::positionControls() {
    if (window_ == nullptr) return;  // messages that arrive while the window is being made
    RECT client{};
    GetClientRect(window_, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const Scale s(dpi_);
    MoveWindow(tabStrip_, s(16), s(12), width - s(76), s(28), TRUE);
    MoveWindow(addButton_, width - s(52), s(12), s(36), s(28), TRUE);
    MoveWindow(GetDlgItem(window_, autoEnableBoxId), s(16), height - s(38), s(130), s(22), TRUE);
    MoveWindow(statusLabel_, s(156), height - s(36), s(130), s(18), TRUE);
    MoveWindow(connectAllButton_, width - s(140), height - s(37), s(120), s(24), TRUE);

    // The key box takes all the height the window gains.
    const int keyBoxHeight = std::max(s(50), height - s(221));
    const int portRow = keyBoxHeight + s(100);
    const int buttonRow = keyBoxHeight + s(124);
    for (const TabPage& page : pages_) {
        MoveWindow(page.serverLabel, s(16), s(46), s(90), s(18), TRUE);
        MoveWindow(page.serverEdit, s(114), s(46), width - s(130), s(22), TRUE);
        MoveWindow(page.keyLabel, s(16), s(70), s(90), s(18), TRUE);
        MoveWindow(page.copyPublicKeyButton, width - s(146), s(70), s(130), s(22), TRUE);
        MoveWindow(page.keyEdit, s(16), s(94), width - s(32), keyBoxHeight, TRUE);
        MoveWindow(page.localPortLabel, s(16), portRow, s(90), s(18), TRUE);
        MoveWindow(page.localPortEdit, s(114), portRow, s(60), s(22), TRUE);
        // The height includes the open list's, which shows the three types.
        MoveWindow(page.tunnelTypeBox, s(182), portRow, s(75), s(90), TRUE);
        MoveWindow(page.remotePortLabel, s(265), portRow, s(80), s(18), TRUE);
        MoveWindow(page.remotePortEdit, s(353), portRow, width - s(385), s(22), TRUE);
        MoveWindow(page.saveButton, s(16), buttonRow, s(80), s(22), TRUE);
        // In the gap between Save and Delete, which is wider than it even at
        // the smallest width.
        MoveWindow(page.reviewHostKeyButton, s(104), buttonRow, s(120), s(22), TRUE);
        MoveWindow(page.deleteButton, width - s(112), buttonRow, s(80), s(22), TRUE);
    }
}

// A window moved to a monitor of another scale: the message font of that
// scale for every control, then the layout at the size Windows proposes.
void ConfigWindow::onScaleChanged(UINT dpi, const RECT& suggested) {
    dpi_ = dpi;
    if (auto made = createMessageFont(dpi)) {
        UniqueFont previous = std::exchange(font_, std::move(*made));
        for (HWND control : ownControls()) {
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
        }
    }
    setWindowIcons();
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    positionControls();
}

std::vector<HWND> ConfigWindow::ownControls() const {
    std::vector<HWND> controls{tabStrip_, addButton_, GetDlgItem(window_, autoEnableBoxId), statusLabel_,
                               connectAllButton_};
    for (const TabPage& page : pages_) {
        for (HWND control : page.handles()) controls.push_back(control);
    }
    return controls;
}

void ConfigWindow::selectTab(int index) {
    if (index < 0 || index >= int(servers_.size())) return;
    // Pages made since the last layout have no size yet, and an edit box
    // given the focus at no width scrolls its text out of sight, where it
    // stays once the box is wide: the layout comes before the focus.
    positionControls();
    // Hiding the page that stays would take the focus from its box: Save
    // and Delete select their own page first.
    if (index != activeTab_) showTabPage(activeTab_, SW_HIDE);
    activeTab_ = index;
    SendMessageW(tabStrip_, TCM_SETCURSEL, WPARAM(index), 0);
    showTabPage(index, SW_SHOW);
    keepFocusOnShowingControl();
    updateFooter();
}

void ConfigWindow::setAutoEnableChecked(bool checked) {
    SendMessageW(GetDlgItem(window_, autoEnableBoxId), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool ConfigWindow::autoEnableChecked() {
    return SendMessageW(GetDlgItem(window_, autoEnableBoxId), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ConfigWindow::updateFooter(std::optional<std::string> caption) {
    auto autoEnable = config::LoadAutoEnable();
    setAutoEnableChecked(autoEnable && *autoEnable);
    setButton(connectAllButton_, "Connect All", false);

    std::string label = "Connect All";
    std::int64_t connected = 0;
    if (caption) {
        label = std::move(*caption);
    } else if (tray_ != nullptr) {
        connected = tray_->status().connected;
        const auto activity = tray_->anyConnecting();
        if (activity.connecting) {
            label = "Connecting All..";
        } else if (activity.reconnecting) {
            label = "Reconnecting All..";
        }
    }
    const std::int64_t total = storedCount();
    if (total > 0 && connected == total) label = "Disconnect All";
    setButton(connectAllButton_, label, total > 0);
    setWindowText(statusLabel_, std::to_string(connected) + "/" + std::to_string(total) + " connected");
    // The tray refreshes the footer whenever a server's state changes, a
    // refused host key among them.
    updateHostKeyReview(activeTab_);
}

void ConfigWindow::destroyPages() {
    for (const TabPage& page : pages_) {
        for (HWND control : page.handles()) DestroyWindow(control);
    }
    SendMessageW(tabStrip_, TCM_DELETEALLITEMS, 0, 0);
}

void ConfigWindow::rebuildPages() {
    pages_.assign(servers_.size(), TabPage{});
    for (int index = 0; index < int(servers_.size()); ++index) {
        insertTab(index);
        createTabPage(index);
    }
}

}  // namespace dialog
