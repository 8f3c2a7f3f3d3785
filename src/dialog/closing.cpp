// Closing the window: nothing typed is lost without the user saying so.
#include "common/utf.h"
#include "dialog/config_window.h"
#include "dialog/message_box.h"
#include "dialog/page_fields.h"

namespace dialog {

namespace {

// "tab 2", "tabs 1 and 3", "tabs 1, 2 and 4".
std::string tabList(const std::vector<int>& indices) {
    std::string text = indices.size() == 1 ? "tab " : "tabs ";
    for (std::size_t at = 0; at < indices.size(); ++at) {
        if (at > 0) text += at + 1 == indices.size() ? " and " : ", ";
        text += std::to_string(indices[at] + 1);
    }
    return text;
}

}  // namespace

std::vector<int> ConfigWindow::changedTabs() const {
    std::vector<int> changed;
    const int keyed = keyGeneration_.pending() ? int(servers_.size()) - 1 : -1;
    for (int index = 0; index < int(servers_.size()); ++index) {
        if (index == keyed) continue;  // its boxes say "Generating key…", not what the user typed
        if (differsFrom(readFields(pages_[std::size_t(index)]), servers_[std::size_t(index)])) {
            changed.push_back(index);
        }
    }
    return changed;
}

void ConfigWindow::close() {
    const std::vector<int> changed = changedTabs();
    if (!changed.empty()) {
        const std::string question = "The changes on " + tabList(changed) +
                                     " are not saved.\n\nSave them before closing? No closes without "
                                     "saving them.";
        const int answer =
            showMessageBox(window_, common::widen(question), L"Tarnovale", MB_YESNOCANCEL | MB_ICONWARNING);
        if (answer == IDCANCEL || answer == 0) return;
        if (answer == IDYES) {
            for (const int index : changed) {
                selectTab(index);
                if (!saveTab(index)) return;  // its error has been shown; the window stays
            }
        }
    }
    DestroyWindow(window_);
}

}  // namespace dialog
