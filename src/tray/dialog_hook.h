#pragma once

#include <cstdint>
#include <optional>

namespace tray {

// The configuration window as the tray sees it. The window lives above the
// tray (it edits the store and calls the tray back), so the program installs
// it here at start-up instead of the tray including it.
class ConfigDialog {
public:
    virtual ~ConfigDialog() = default;
    // Runs the whole life of one window on the calling thread, showing the
    // page of server `tab` first (the first page without one); returns when it
    // has been closed or could not be opened.
    virtual void show(std::optional<std::int64_t> tab) = 0;
    // Brings the open window to the front, restored when it was minimised,
    // at the page of server `tab` when one is named.
    virtual void focus(std::optional<std::int64_t> tab) = 0;
    // Refreshes the open window's footer; nothing when no window is open.
    virtual void refresh() = 0;
};

// Installs the window that the three calls below reach, before the tray runs;
// nullptr takes it out again. Until one is installed they do nothing.
void installConfigDialog(ConfigDialog* dialog);

void ShowConfigDialog(std::optional<std::int64_t> tab = std::nullopt);
void focusConfigDialog(std::optional<std::int64_t> tab = std::nullopt);
// Refreshes the configuration dialog's footer when a dialog window is open;
// does nothing otherwise. Never called while the tray's lock is held.
void refreshConfigDialog();

}  // namespace tray
