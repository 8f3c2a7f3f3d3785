#include "dialog/config_window.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "common/utf.h"
#include "config/store.h"
#include "dialog/page_fields.h"
#include "tray/tray.h"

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

std::vector<HWND> tabPage::handles() const {
    return {serverLabel,     serverEdit,     keyLabel,        keyEdit, localPortLabel, localPortEdit,
            remotePortLabel, remotePortEdit, tunnelTypeCombo, saveBtn, deleteBtn,      copyPubKeyBtn};
}

std::string getText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring buffer(std::size_t(std::max(length, 0)) + 1, L'\0');
    GetWindowTextW(hwnd, buffer.data(), int(buffer.size()));
    buffer.resize(wcslen(buffer.c_str()));
    return common::narrow(buffer);
}

void setWindowText(HWND hwnd, const std::string& text) { SetWindowTextW(hwnd, common::widen(text).c_str()); }

void setButton(HWND hwnd, const std::string& label, bool enabled) {
    setWindowText(hwnd, label);
    EnableWindow(hwnd, enabled);
}

std::string getComboBoxSelection(HWND hwnd) {
    if (hwnd == nullptr) return "Forward";
    return SendMessageW(hwnd, CB_GETCURSEL, 0, 0) == 1 ? "Reverse" : "Forward";
}

HWND ConfigWindow::createControl(const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle,
                                 int id) {
    HWND control = CreateWindowExW(exStyle, className, common::widen(text).c_str(), style, 0, 0, 0, 0, hwndMain,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), hInst, nullptr);
    if (control != nullptr && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    return control;
}

// Tab goes through the controls in reading order, which is the order they
// are made in: the tab strip, "+", the page that shows (server box, Copy
// Public Key, key box, local port, type, remote port, Save, Delete), then the
// footer (Auto-enable, Connect All). Pages are made after the footer, so each
// new page moves the footer back to the end; the hidden pages are passed over.
void ConfigWindow::createControls() {
    // Without the message font the window still works, in the system font.
    if (auto made = createMessageFont()) font = std::move(*made);
    hwndTabControl = createControl(WC_TABCONTROLW, "", visibleChildStyle | tabStop, 0, idcTabControl);
    hwndAddTabBtn = createControl(L"BUTTON", "+", visibleChildStyle | tabStop, 0, idcAddTabBtn);
    createControl(L"BUTTON", "Auto-enable", visibleChildStyle | tabStop | BS_AUTOCHECKBOX, 0, idcAutostartCheck);
    hwndStatusLabel = createControl(L"STATIC", "", visibleChildStyle | ownGroup | SS_LEFT, 0, idcStatusLabel);
    hwndConnectBtn = createControl(L"BUTTON", "Connect All", visibleChildStyle | tabStop, 0, idcConnectBtn);
    const int count = int(servers.size());
    for (int index = 0; index < count; ++index) {
        insertTab(index);
        createTabPage(index);
    }
}

void ConfigWindow::insertTab(int index) { sendTabItem(hwndTabControl, TCM_INSERTITEMW, index); }

void ConfigWindow::updateTabLabel(int index) { sendTabItem(hwndTabControl, TCM_SETITEMW, index); }

void ConfigWindow::createTabPage(int index) {
    const config::ServerConfig& c = servers[std::size_t(index)];
    tabPage page;
    page.serverLabel = createControl(L"STATIC", "Server:", childStyle | ownGroup, 0, 0);
    page.serverEdit = createControl(L"EDIT", c.Server, childStyle | tabStop | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0);
    page.keyLabel = createControl(L"STATIC", "Private Key:", childStyle | ownGroup, 0, 0);
    page.copyPubKeyBtn =
        createControl(L"BUTTON", "Copy Public Key", childStyle | tabStop, 0, idcCopyPubKeyBase + index);
    // Never filled from the record: a stored private key is not shown. A key
    // is pasted, not typed, so the box has no ES_WANTRETURN: Enter saves from
    // here as from every other box (Ctrl+Enter makes a new line) and Tab
    // leaves it.
    page.keyEdit = createControl(L"EDIT", "", childStyle | tabStop | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL,
                                 WS_EX_CLIENTEDGE, 0);
    page.localPortLabel = createControl(L"STATIC", "Local Port:", childStyle | ownGroup, 0, 0);
    page.localPortEdit =
        createControl(L"EDIT", portText(c.LocalPort), childStyle | tabStop | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0);
    createComboBox(page, index, c.TunnelType);
    page.remotePortLabel = createControl(L"STATIC", "Remote Port:", childStyle | ownGroup, 0, 0);
    page.remotePortEdit =
        createControl(L"EDIT", portText(c.RemotePort), childStyle | tabStop | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0);
    page.saveBtn = createControl(L"BUTTON", "Save", childStyle | tabStop, 0, idcTabSaveBase + index);
    page.deleteBtn = createControl(L"BUTTON", "Delete", childStyle | tabStop, 0, idcTabDeleteBase + index);
    tabPages[std::size_t(index)] = page;
    showTabPage(index, SW_HIDE);
    for (HWND footer : {GetDlgItem(hwndMain, idcAutostartCheck), hwndStatusLabel, hwndConnectBtn}) {
        SetWindowPos(footer, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

HWND ConfigWindow::createComboBox(tabPage& page, int tabIndex, const std::string& tunnelType) {
    const bool reverse = tunnelType == "Reverse";
    HWND combo = createControl(L"ComboBox", "", childStyle | tabStop | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0,
                               idcTunnelTypeCb + tabIndex);
    if (combo == nullptr) return nullptr;
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Forward"));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Reverse"));
    SendMessageW(combo, CB_SETCURSEL, reverse ? 1 : 0, 0);
    setWindowText(combo, reverse ? "Reverse" : "Forward");
    page.tunnelTypeCombo = combo;
    return combo;
}

void ConfigWindow::showTabPage(int index, int command) {
    if (index < 0 || index >= int(tabPages.size())) return;
    for (HWND control : tabPages[std::size_t(index)].handles()) ShowWindow(control, command);
}

void ConfigWindow::positionControls() {
    if (hwndMain == nullptr) return;  // messages that arrive while the window is being made
    RECT client{};
    GetClientRect(hwndMain, &client);
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    MoveWindow(hwndTabControl, 16, 12, w - 76, 28, TRUE);
    MoveWindow(hwndAddTabBtn, w - 52, 12, 36, 28, TRUE);
    MoveWindow(GetDlgItem(hwndMain, idcAutostartCheck), 16, h - 38, 130, 22, TRUE);
    MoveWindow(hwndStatusLabel, 156, h - 36, 130, 18, TRUE);
    MoveWindow(hwndConnectBtn, w - 140, h - 37, 120, 24, TRUE);

    // The key box takes all the height the window gains.
    const int kh = std::max(50, h - 221);
    for (const tabPage& page : tabPages) {
        MoveWindow(page.serverLabel, 16, 46, 90, 18, TRUE);
        MoveWindow(page.serverEdit, 114, 46, w - 130, 22, TRUE);
        MoveWindow(page.keyLabel, 16, 70, 90, 18, TRUE);
        MoveWindow(page.copyPubKeyBtn, w - 146, 70, 130, 22, TRUE);
        MoveWindow(page.keyEdit, 16, 94, w - 32, kh, TRUE);
        MoveWindow(page.localPortLabel, 16, kh + 100, 90, 18, TRUE);
        MoveWindow(page.localPortEdit, 114, kh + 100, 60, 22, TRUE);
        MoveWindow(page.tunnelTypeCombo, 182, kh + 100, 75, 66, TRUE);
        MoveWindow(page.remotePortLabel, 265, kh + 100, 80, 18, TRUE);
        MoveWindow(page.remotePortEdit, 353, kh + 100, w - 385, 22, TRUE);
        MoveWindow(page.saveBtn, 16, kh + 124, 80, 22, TRUE);
        MoveWindow(page.deleteBtn, w - 112, kh + 124, 80, 22, TRUE);
    }
}

void ConfigWindow::selectTab(int index) {
    if (index < 0 || index >= int(servers.size())) return;
    showTabPage(activeTab, SW_HIDE);
    activeTab = index;
    SendMessageW(hwndTabControl, TCM_SETCURSEL, WPARAM(index), 0);
    showTabPage(index, SW_SHOW);
    keepFocusOnShowingControl();
    positionControls();
    updateFooter();
}

void ConfigWindow::setCheckboxState(bool checked) {
    SendMessageW(GetDlgItem(hwndMain, idcAutostartCheck), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool ConfigWindow::getCheckboxState() {
    return SendMessageW(GetDlgItem(hwndMain, idcAutostartCheck), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ConfigWindow::updateFooter() {
    auto autoEnable = config::LoadAutoEnable();
    setCheckboxState(autoEnable && *autoEnable);
    setButton(hwndConnectBtn, "Connect All", false);

    std::string label = "Connect All";
    std::int64_t connected = 0;
    if (tray::Tray* tray = tray::globalTray.load()) {
        if (std::string pending = tray->clearPendingLabel(); !pending.empty()) {
            label = std::move(pending);  // shown for this one refresh, with no count yet
        } else {
            connected = tray->status().connected;
            const auto activity = tray->anyConnecting();
            if (activity.connecting) {
                label = "Connecting All..";
            } else if (activity.reconnecting) {
                label = "Reconnecting All..";
            }
        }
    }
    const std::int64_t total = storedCount();
    if (total > 0 && connected == total) label = "Disconnect All";
    setButton(hwndConnectBtn, label, total > 0);
    setWindowText(hwndStatusLabel, std::to_string(connected) + "/" + std::to_string(total) + " connected");
}

void ConfigWindow::destroyPages() {
    for (const tabPage& page : tabPages) {
        for (HWND control : page.handles()) DestroyWindow(control);
    }
    SendMessageW(hwndTabControl, TCM_DELETEALLITEMS, 0, 0);
}

void ConfigWindow::rebuildPages() {
    tabPages.assign(servers.size(), tabPage{});
    for (int index = 0; index < int(servers.size()); ++index) {
        insertTab(index);
        createTabPage(index);
    }
}

}  // namespace dialog
