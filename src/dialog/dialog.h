#pragma once

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "tray/config_dialog.h"

namespace dialog {

// The tab and size the window had when it was last closed, for the next
// window to open with; kept by whoever opens windows, for as long as it
// does. The size is at 96 dpi, so it serves a window on any monitor.
struct WindowMemory {
    struct Placement {
        std::int64_t tab = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Placement> lastClosed;
};

// Runs the whole life of one configuration window on the calling thread:
// loads the server list (creating a first record with a fresh key pair when
// there is none), shows the window and handles its messages until it is
// closed. The page of server `tab` shows first; the first page when there is
// no such server. One window at a time; a second call waits for the first to
// end. The window asks `tray` for the footer's count and tells it of what it
// stores; a window without a tray (the window on its own, as its tests run
// it) counts no tunnel, and its Connect All does nothing. With `memory` the
// window opens at the tab (unless `tab` names one) and the size it was
// closed with last, and leaves its own there when it closes.
common::Result<void> ShowConfigDialog(tray::WindowRequests* tray, std::optional<std::int64_t> tab = std::nullopt,
                                      WindowMemory* memory = nullptr);

// Brings the open window to the front, restored when it was minimised, at
// the page of server `tab` when one is named; nothing when none is open.
// Does not wait for the window's thread.
void focusConfigDialog(std::optional<std::int64_t> tab = std::nullopt);

// Asks the open window to refresh its footer (counts, Connect All caption,
// Auto-enable box); nothing when none is open. Does not wait for the
// window's thread: the refresh runs there when its message loop gets to it.
void refreshConfigDialog();

// The window as the tray reaches it; handed to the tray by the program.
class Win32ConfigDialog final : public tray::ConfigDialog {
public:
    // A window that could not be opened is logged and told in a message box;
    // the next "Open" tries again.
    void show(std::optional<std::int64_t> tab, tray::WindowRequests& tray) override;
    void focus(std::optional<std::int64_t> tab) override { focusConfigDialog(tab); }
    void refresh() override { refreshConfigDialog(); }

private:
    // For the program's run: the window reopens where the user left it.
    // Touched only by the one window open at a time.
    WindowMemory memory_;
};

}  // namespace dialog
