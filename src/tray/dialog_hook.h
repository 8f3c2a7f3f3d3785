#pragma once

namespace tray {

// Refreshes the configuration dialog's footer when a dialog window is open;
// does nothing otherwise. Waits for the dialog's thread to carry out the
// window calls, so it must never be called while the tray's lock is held.
void refreshConfigDialog();

}  // namespace tray
