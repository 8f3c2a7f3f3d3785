#include "tray/dialog_hook.h"

#include <atomic>

namespace tray {

namespace {

std::atomic<ConfigDialog*> installed{nullptr};

}  // namespace

void installConfigDialog(ConfigDialog* dialog) { installed.store(dialog); }

void ShowConfigDialog() {
    if (ConfigDialog* dialog = installed.load()) dialog->show();
}

void focusConfigDialog() {
    if (ConfigDialog* dialog = installed.load()) dialog->focus();
}

void refreshConfigDialog() {
    if (ConfigDialog* dialog = installed.load()) dialog->refresh();
}

}  // namespace tray
