#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/server_config.h"
#include "dialog/control_appearance.h"
#include "dialog/dialog.h"
#include "dialog/key_generation.h"
#include "tray/config_dialog.h"

namespace dialog {

// Control identifiers: what WM_COMMAND carries in the low word of wParam.
inline constexpr int tabStripId = 1001;
inline constexpr int addButtonId = 1002;
inline constexpr int connectAllButtonId = 1003;
inline constexpr int autoEnableBoxId = 1004;
inline constexpr int statusLabelId = 1005;
// Per tab i: the base + i. Each range is 1000 wide.
inline constexpr int firstSaveButtonId = 2000;
inline constexpr int firstDeleteButtonId = 3000;
inline constexpr int firstCopyPublicKeyButtonId = 4000;
inline constexpr int firstTunnelTypeBoxId = 5000;
inline constexpr int firstReviewHostKeyButtonId = 6000;

inline constexpr wchar_t windowClassName[] = L"Tarnovale";
inline constexpr wchar_t windowTitle[] = L"Tarnovale v0.9";
// The window's size at 96 dpi; at another scale its client area is that of
// this size scaled, in the frame the system draws there (scaledWindowSize).
inline constexpr int windowWidth = 500;
inline constexpr int windowHeight = 500;
// The smallest size at 96 dpi: its client area, 436 wide inside a frame 4
// wide on each side, keeps the footer text (which ends at 286) clear of
// Connect All (140 from the right) and room for five digits in the remote
// port box, also at 150 %, where the message font is a little wider than
// 1.5 times its width at 100 %.
inline constexpr int minimumWindowWidth = 444;
inline constexpr int minimumWindowHeight = 360;
inline constexpr DWORD windowStyle = WS_OVERLAPPEDWINDOW;
inline constexpr DWORD windowExStyle = WS_EX_CONTROLPARENT;

// Posted by other threads: refresh the footer on the window's own thread.
inline constexpr UINT refreshFooterMessage = WM_APP + 1;
// Posted by other threads: show the page of server wParam, when there is one.
inline constexpr UINT selectTabMessage = WM_APP + 2;
// Posted by the key generation's thread: the key pair is ready.
inline constexpr UINT keysGeneratedMessage = WM_APP + 3;

// Each tab's controls take ids from ranges 1000 wide.
inline constexpr std::size_t maxServers = 1000;

// One tab's controls, in the order they are shown, hidden and destroyed.
struct TabPage {
    HWND serverLabel = nullptr;
    HWND serverEdit = nullptr;
    HWND keyLabel = nullptr;
    HWND keyEdit = nullptr;
    HWND localPortLabel = nullptr;
    HWND localPortEdit = nullptr;
    HWND remotePortLabel = nullptr;
    HWND remotePortEdit = nullptr;
    HWND tunnelTypeBox = nullptr;
    HWND saveButton = nullptr;
    HWND deleteButton = nullptr;
    HWND copyPublicKeyButton = nullptr;
    // "Review host key", beside Save: shown only while the server's host key
    // is refused, so that the trust question never depends on a balloon.
    HWND reviewHostKeyButton = nullptr;

    std::vector<HWND> handles() const;
};

// The one configuration window: its working copy of the server list (edited
// in place and written back whole by every save), one page of controls per
// record, and the actions behind its buttons. Everything here runs on the
// window's own thread; other threads reach it only by posted messages.
class ConfigWindow {
public:
    // `tray` is asked for the footer's count and told of what is stored;
    // with none, no tunnel is counted and Connect All does nothing.
    // `memory`, when given, holds the tab and size it opens with and gets
    // those it closes with.
    ConfigWindow(tray::WindowRequests* tray, WindowMemory* memory) : tray_(tray), memory_(memory) {}

    // Loads the list (creating the first record when there is none), makes
    // the window with its controls and shows it. The window procedure finds
    // this object through the window, so it must stay where it is.
    common::Result<void> open(std::optional<std::int64_t> tab);
    // After the window has gone: stores the record whose keys were still
    // being made, once they are.
    void storeKeysAfterClose();

    LRESULT handleMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
    // Handles a message of the loop as the keyboard works in a dialog box:
    // Tab, Enter, Esc, Ctrl+Tab. True when the message needs nothing more.
    bool translateKeyboard(MSG& message);

private:
    // Window and dispatch.
    void onCommand(WPARAM wParam);
    void showError(const std::string& message);
    // Then puts the focus in `field`, the box the message is about, its text
    // selected: where the box leaves it, the next key would go elsewhere.
    void showError(const std::string& message, HWND field);

    // Controls and layout.
    HWND createControl(const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle, int id);
    void createControls();
    void insertTab(int index);
    void updateTabLabel(int index);
    void createTabPage(int index);
    HWND createTunnelTypeBox(TabPage& page, int tabIndex, const std::string& tunnelType);
    void showTabPage(int index, int command);
    void positionControls();
    void onScaleChanged(UINT dpi, const RECT& suggested);
    // The big and small icons of the title bar, Alt+Tab and the taskbar, at
    // the window's scale.
    void setWindowIcons();
    void rememberPlacement();
    // Every control of the window's own, the pages' included.
    std::vector<HWND> ownControls() const;
    void selectTab(int index);
    // The Auto-enable box, the count and Connect All's caption as they stand.
    // A `caption` is Connect All's for this one refresh: what a click on it
    // has just asked for, before any tunnel changed, with no count read.
    void updateFooter(std::optional<std::string> caption = std::nullopt);
    void destroyPages();
    void rebuildPages();
    void setAutoEnableChecked(bool checked);
    bool autoEnableChecked();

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
    // Shows the page's Review host key while the tray says the stored
    // server of record `index` was refused with a host key, hides it otherwise.
    void updateHostKeyReview(int index);
    // Asks the tray to put the trust question for record `index`.
    void reviewHostKey(int index);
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

    tray::WindowRequests* const tray_;
    WindowMemory* const memory_;
    HINSTANCE instance_ = nullptr;
    HWND window_ = nullptr;
    HWND tabStrip_ = nullptr;
    HWND addButton_ = nullptr;
    HWND connectAllButton_ = nullptr;
    HWND statusLabel_ = nullptr;
    std::vector<config::ServerConfig> servers_;
    std::vector<TabPage> pages_;
    int activeTab_ = 0;
    // The scale of the monitor the window is on.
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    // Given to every control; outlives them, as the window is destroyed first.
    UniqueFont font_;
    // The window's icons, which it does not own; they outlive it too.
    UniqueIcon bigIcon_;
    UniqueIcon smallIcon_;
    // The control that gets the focus when the window is next activated.
    HWND focusOnActivate_ = nullptr;
    KeyGeneration keyGeneration_;
};

// Window texts in UTF-8.
std::string getText(HWND control);
void setWindowText(HWND control, const std::string& text);
void setButton(HWND button, const std::string& label, bool enabled);
// The type box's entries, in its order.
inline constexpr const char* tunnelTypeEntries[] = {"Forward", "Reverse", "Dynamic"};
// The entry that shows a record's type: "Reverse" and "Dynamic" exactly name
// theirs, anything else is "Forward", as the tunnel reads it.
int tunnelTypeEntry(std::string_view tunnelType);
// The entry the type box shows; "Forward" for none.
std::string shownTunnelType(HWND box);
// A dynamic tunnel reaches whatever its clients ask for: the remote box is
// greyed while its type shows, its text kept for the other types.
void enableRemoteBoxForType(const TabPage& page);

// A port as typed: an optional sign and decimal digits, nothing else; other
// text is 0, and a number beyond 64 bits the nearest limit.
std::int64_t parsePort(const std::string& text);

}  // namespace dialog
