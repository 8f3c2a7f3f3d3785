#pragma once

#include "common/error.h"
#include "tray/dialog_hook.h"

namespace dialog {

// Runs the whole life of one configuration window on the calling thread:
// loads the server list (creating a first record with a fresh key pair when
// there is none), shows the window and handles its messages until it is
// closed. One window at a time; a second call waits for the first to end.
common::Result<void> ShowConfigDialog();

// Brings the open window to the front; nothing when none is open. Does not
// wait for the window's thread.
void focusConfigDialog();

// Asks the open window to refresh its footer (counts, Connect All caption,
// Auto-enable box); nothing when none is open. Does not wait for the
// window's thread: the refresh runs there when its message loop gets to it.
void refreshConfigDialog();

// The window as the tray reaches it; installed by the program at start-up.
class Win32ConfigDialog final : public tray::ConfigDialog {
public:
    // What went wrong in opening is not shown to anyone: the next "Open"
    // tries again.
    void show() override { (void)ShowConfigDialog(); }
    void focus() override { focusConfigDialog(); }
    void refresh() override { refreshConfigDialog(); }
};

}  // namespace dialog
