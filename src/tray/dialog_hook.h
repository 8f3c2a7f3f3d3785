#pragma once

namespace tray {

// The configuration window as the tray sees it. The window lives above the
// tray (it edits the store and calls the tray back), so the program installs
// it here at start-up instead of the tray including it.
class ConfigDialog {
public:
    virtual ~ConfigDialog() = default;
    // Runs the whole life of one window on the calling thread; returns when
    // it has been closed or could not be opened.
    virtual void show() = 0;
    // Brings the open window to the front.
    virtual void focus() = 0;
    // Refreshes the open window's footer; nothing when no window is open.
    virtual void refresh() = 0;
};

// Installs the window that the three calls below reach, before the tray runs;
// nullptr takes it out again. Until one is installed they do nothing.
void installConfigDialog(ConfigDialog* dialog);

void ShowConfigDialog();
void focusConfigDialog();
// Refreshes the configuration dialog's footer when a dialog window is open;
// does nothing otherwise. Never called while the tray's lock is held.
void refreshConfigDialog();

}  // namespace tray
