#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/server_config.h"
#include "dialog/control_appearance.h"
#include "dialog/key_generation.h"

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
// The smallest size: its client area, 430 wide inside a frame 4 wide on each
// side, keeps the footer text (which ends at 286) clear of Connect All (140
// from the right) and room for five digits in the remote port box.
inline constexpr int minWinW = 438;
inline constexpr int minWinH = 360;

// Posted by other threads: refresh the footer on the window's own thread.
inline constexpr UINT refreshFooterMessage = WM_APP + 1;
// Posted by other threads: show the page of server wParam, when there is one.
inline constexpr UINT selectTabMessage = WM_APP + 2;
// Posted by the key generation's thread: the key pair is ready.
inline constexpr UINT keysGeneratedMessage = WM_APP + 3;

// Each tab's controls take ids from ranges 1000 wide.
inline constexpr std::size_t maxServers = 1000;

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
    common::Result<void> open(std::optional<std::int64_t> tab);
    // After the window has gone: stores the record whose keys were still
    // being made, once they are.
    void storeKeysAfterClose();

    LRESULT handleWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // Handles a message of the loop as the keyboard works in a dialog box:
    // Tab, Enter, Esc, Ctrl+Tab. True when the message needs nothing more.
    bool translateKeyboard(MSG& msg);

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

    // Keyboard and focus, as the dialog manager has them for a dialog box.
    LRESULT defaultButton();
    void moveFocus(WPARAM wParam, LPARAM lParam);
    void onActivate(WPARAM wParam);
    void showNeighbourTab(int step);
    void keepFocusOnShowingControl();
    void focusPageAfterTabStripChange();
    void focusControl(HWND control);
    void giveFocus(HWND control);
    bool isShowing(HWND control) const;

    // Editing actions.
    void saveActiveTab();
    // Saves the page of record `index` as its Save button does; false, with
    // the error shown, when nothing was saved.
    bool saveTab(int index);
    void addTab();
    // Asks first; the other servers' tunnels go on under their new indices.
    void deleteActiveTab();
    void saveAutoEnablePreference();
    void connectAll();
    void copyPublicKeyToClipboard(int index);
    // Writes the list, without the record whose keys are still being made.
    common::Result<void> storeServers();
    // The tray's icon and tooltip and the footer show what was just stored.
    void afterStoreWrite();
    // The only record is the blank one a Delete of the last server leaves.
    bool onlyBlankRecord() const;
    // The records of the list that are in the store: not the blank record,
    // nor one whose keys are still being made.
    std::int64_t storedCount() const;

    // Key generation for the last record, off the window's thread.
    void startKeying();
    // The page of record `index` shows "Generating key…" and cannot be saved
    // or deleted, nor a server added, while `keying`.
    void showKeying(int index, bool keying);
    void onKeysGenerated();

    // Closing: asks about unsaved changes first; the window stays when the
    // user cancels or a save fails.
    void close();
    std::vector<int> changedTabs() const;

    HINSTANCE hInst = nullptr;
    HWND hwndMain = nullptr;
    HWND hwndTabControl = nullptr;
    HWND hwndAddTabBtn = nullptr;
    HWND hwndConnectBtn = nullptr;
    HWND hwndStatusLabel = nullptr;
    std::vector<config::ServerConfig> servers;
    std::vector<tabPage> tabPages;
    int activeTab = 0;
    // Given to every control; outlives them, as the window is destroyed first.
    UniqueFont font;
    // The control that gets the focus when the window is next activated.
    HWND focusOnActivate = nullptr;
    KeyGeneration keyGeneration;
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
