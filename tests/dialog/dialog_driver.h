#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "dialog/dialog.h"
#include "support/eventually.h"
#include "tray/config_dialog.h"

namespace dialogtest {

// The handles of the page that is showing, found by class and place.
struct VisiblePage {
    HWND serverEdit = nullptr;
    HWND keyEdit = nullptr;
    HWND localPortEdit = nullptr;
    HWND remotePortEdit = nullptr;
    HWND tunnelTypeBox = nullptr;
};

// Runs the configuration window on a thread of its own, as the tray's "Open"
// does, and drives it with window messages from the test's thread.
class DialogDriver {
public:
    // Opens the window, which asks `tray` what it asks of a tray (nothing
    // without one), and waits until it shows its first footer.
    // With `memory`, as the program's window opens: where the last one was
    // closed.
    explicit DialogDriver(tray::WindowRequests* tray = nullptr, dialog::WindowMemory* memory = nullptr);
    // Closes the window if it is still open and waits for its thread.
    ~DialogDriver();

    HWND window() const { return window_; }
    HWND control(int id) const { return GetDlgItem(window_, id); }
    VisiblePage page() const;
    // Tab labels in order.
    std::vector<std::string> tabLabels() const;
    int selectedTab() const;

    // A button click that shows no message box; false when the window did
    // not finish it in time.
    bool click(int id);
    // A click whose action shows an error box: its text, after dismissing it;
    // nothing when no box came. With a name, a screenshot is taken while the
    // box shows.
    std::optional<std::string> clickForError(int id, const char* screenshot = nullptr);
    // A click whose action asks a question: the question's text, after
    // answering it with `answer` (IDYES, IDNO, IDCANCEL); nothing when no
    // box came.
    std::optional<std::string> clickAndAnswer(int id, int answer, const char* screenshot = nullptr);
    // Closes the window as its close box does and answers the question
    // about unsaved changes that comes; nothing when none came.
    std::optional<std::string> closeAndAnswer(int answer, const char* screenshot = nullptr);
    // Waits until no key pair is being made for a new record: "+" is
    // enabled again.
    bool waitUntilKeyed();
    // Whether the window has gone, within `maxWait`.
    bool closedWithin(std::chrono::milliseconds maxWait);
    // Selects a tab as a click on it does.
    void selectTab(int index);
    void type(HWND box, const std::string& text);
    // As the user picks an entry: 0 "Forward", 1 "Reverse", 2 "Dynamic".
    void chooseTunnelType(int index);

    // Closes the window as the user does, discarding unsaved changes; the
    // result of ShowConfigDialog.
    common::Result<void> close();

    // Waits for a "Tarnovale" message box, answers it and returns its text;
    // with a name, a screenshot is taken while the box shows.
    std::optional<std::string> answerBox(int answer, const char* screenshot = nullptr);
    // The default button of the last box answered (IDYES, IDNO, ...).
    int lastDefaultButton() const { return lastDefaultButton_; }
    // The width of the big icon the last box answered wore; 0 for none.
    int lastBoxIconWidth() const { return lastBoxIconWidth_; }

private:
    HWND window_ = nullptr;
    int lastDefaultButton_ = 0;
    int lastBoxIconWidth_ = 0;
    std::optional<common::Result<void>> result_;
    std::thread thread_;
};

std::string windowText(HWND hwnd);
// The width of an icon's image; 0 for none.
int iconWidth(HICON icon);

// Polls `condition` until it holds; false after `maxWait`. A window's state
// is read through its messages, so it is looked at less often than a flag.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds maxWait) {
    return testsupport::eventually(condition, maxWait, std::chrono::milliseconds(20));
}
// CF_UNICODETEXT on the clipboard, in UTF-8; nothing when there is none.
std::optional<std::string> clipboardText();
void setClipboardText(const std::string& text);

}  // namespace dialogtest
