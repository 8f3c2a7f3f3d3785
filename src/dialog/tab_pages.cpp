#include "dialog/config_window.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "common/utf.h"
#include "config/store.h"
#include "tray/tray.h"

namespace dialog {

namespace {

constexpr DWORD childStyle = WS_CHILD;
constexpr DWORD visibleChildStyle = WS_CHILD | WS_VISIBLE;

void sendTabItem(HWND tabs, UINT message, int index) {
    std::wstring label = std::to_wstring(index + 1);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = label.data();
    SendMessageW(tabs, message, WPARAM(index), reinterpret_cast<LPARAM>(&item));
}

std::string portText(std::int64_t port) { return port == 0 ? std::string() : std::to_string(port); }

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
    return CreateWindowExW(exStyle, className, common::widen(text).c_str(), style, 0, 0, 0, 0, hwndMain,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), hInst, nullptr);
}

void ConfigWindow::createControls() {
    hwndTabControl = createControl(WC_TABCONTROLW, "", visibleChildStyle, 0, idcTabControl);
    hwndAddTabBtn = createControl(L"BUTTON", "+", visibleChildStyle, 0, idcAddTabBtn);
    hwndConnectBtn = createControl(L"BUTTON", "Connect All", visibleChildStyle, 0, idcConnectBtn);
    createControl(L"BUTTON", "Auto-enable", visibleChildStyle | BS_AUTOCHECKBOX, 0, idcAutostartCheck);
    hwndStatusLabel = createControl(L"STATIC", "", visibleChildStyle | SS_LEFT, 0, idcStatusLabel);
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
    page.serverLabel = createControl(L"STATIC", "Server:", childStyle, 0, 0);
    page.serverEdit = createControl(L"EDIT", c.Server, childStyle | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0);
    page.keyLabel = createControl(L"STATIC", "Private Key:", childStyle, 0, 0);
    page.copyPubKeyBtn = createControl(L"BUTTON", "Copy Public Key", childStyle, 0, idcCopyPubKeyBase + index);
    // Never filled from the record: a stored private key is not shown.
    page.keyEdit =
        createControl(L"EDIT", "", childStyle | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE, 0);
    page.localPortLabel = createControl(L"STATIC", "Local Port:", childStyle, 0, 0);
    page.localPortEdit =
        createControl(L"EDIT", portText(c.LocalPort), childStyle | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0);
    page.remotePortLabel = createControl(L"STATIC", "Remote Port:", childStyle, 0, 0);
    page.remotePortEdit =
        createControl(L"EDIT", portText(c.RemotePort), childStyle | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0);
    createComboBox(page, index, c.TunnelType);
    page.saveBtn = createControl(L"BUTTON", "Save", childStyle, 0, idcTabSaveBase + index);
    page.deleteBtn = createControl(L"BUTTON", "Delete", childStyle, 0, idcTabDeleteBase + index);
    tabPages[std::size_t(index)] = page;
    showTabPage(index, SW_HIDE);
}

HWND ConfigWindow::createComboBox(tabPage& page, int tabIndex, const std::string& tunnelType) {
    const bool reverse = tunnelType == "Reverse";
    HWND combo = CreateWindowExW(
        0, L"ComboBox", nullptr, visibleChildStyle | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0, 0, 0, 0, hwndMain,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(idcTunnelTypeCb + tabIndex)), hInst, nullptr);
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
    const auto total = std::int64_t(servers.size());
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
