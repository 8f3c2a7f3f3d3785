#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/server_config.h"

namespace dialog {

// Control identifiers: what WM_COMMAND carries in the low word of wParam.
inline constexpr int idcTabControl = 1001;
inline constexpr int idcAddTabBtn = 1002;
inline constexpr int idcConnectBtn = 1003;
inline constexpr int idcAutostartCheck = 1004;
inline constexpr int idcStatusLabel = 1005;
// Per tab i: the base + i. Each range is 1000 wide.
inline constexpr int idcTabSaveBase = 2000;
inline constexpr int idcTabDeleteBase = 3000;
inline constexpr int idcCopyPubKeyBase = 4000;
inline constexpr int idcTunnelTypeCb = 5000;

inline constexpr wchar_t windowClassName[] = L"Tarnovale";
inline constexpr wchar_t windowTitle[] = L"Tarnovale v0.9";
inline constexpr int winW = 500;
inline constexpr int winH = 500;
inline constexpr int minWinW = 420;
inline constexpr int minWinH = 360;

// Posted by other threads: refresh the footer on the window's own thread.
inline constexpr UINT refreshFooterMessage = WM_APP + 1;

// One tab's controls, in the order they are shown, hidden and destroyed.
struct tabPage {
    HWND serverLabel = nullptr;
    HWND serverEdit = nullptr;
    HWND keyLabel = nullptr;
    HWND keyEdit = nullptr;
    HWND localPortLabel = nullptr;
    HWND localPortEdit = nullptr;
    HWND remotePortLabel = nullptr;
    HWND remotePortEdit = nullptr;
    HWND tunnelTypeCombo = nullptr;
    HWND saveBtn = nullptr;
    HWND deleteBtn = nullptr;
    HWND copyPubKeyBtn = nullptr;

    std::vector<HWND> handles() const;
};

// The one configuration window: its working copy of the server list (edited
// in place and written back whole by every save), one page of controls per
// record, and the actions behind its buttons. Everything here runs on the
// window's own thread; other threads reach it only by posted messages.
class ConfigWindow {
public:
    // Loads the list (creating the first record when there is none), makes
    // the window with its controls and shows it. The window procedure finds
    // this object through the window, so it must stay where it is.
    common::Result<void> open();

    LRESULT handleWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

private:
    // Window and dispatch.
    void wmCommand(WPARAM wParam);
    void showError(const std::string& message);

    // Controls and layout.
    HWND createControl(const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle, int id);
    void createControls();
    void insertTab(int index);
    void updateTabLabel(int index);
    void createTabPage(int index);
    HWND createComboBox(tabPage& page, int tabIndex, const std::string& tunnelType);
    void showTabPage(int index, int command);
    void positionControls();
    void selectTab(int index);
    void updateFooter();
    void destroyPages();
    void rebuildPages();
    void setCheckboxState(bool checked);
    bool getCheckboxState();

    // Editing actions.
    void saveActiveTab();
    void addTab();
    void deleteActiveTab();
    void saveAutoEnablePreference();
    void connectAll();
    void copyPublicKeyToClipboard(int index);
    // Fills the blank record of the only tab with a fresh key pair and saves it.
    void keyBlankRecord();

    HINSTANCE hInst = nullptr;
    HWND hwndMain = nullptr;
    HWND hwndTabControl = nullptr;
    HWND hwndAddTabBtn = nullptr;
    HWND hwndConnectBtn = nullptr;
    HWND hwndStatusLabel = nullptr;
    std::vector<config::ServerConfig> servers;
    std::vector<tabPage> tabPages;
    int activeTab = 0;
};

// Window texts in UTF-8.
std::string getText(HWND hwnd);
void setWindowText(HWND hwnd, const std::string& text);
void setButton(HWND hwnd, const std::string& label, bool enabled);
// "Forward" or "Reverse" as the combo box shows it; "Forward" for anything else.
std::string getComboBoxSelection(HWND hwnd);

// A port as typed: an optional sign and decimal digits, nothing else; other
// text is 0, and a number beyond 64 bits the nearest limit.
std::int64_t parsePort(const std::string& text);

}  // namespace dialog
