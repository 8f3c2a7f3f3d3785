// A new record's key pair, made off the window's thread: the window goes on
// answering while the last page says "Generating key…", and the record is
// stored once it has its keys, also when the window has been closed by then.
#include "common/log.h"
#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog/key_box_hint.h"

namespace dialog {

namespace {

// What a new server starts from.
config::ServerConfig newRecord(config::KeyPair keys) {
    config::ServerConfig record;
    record.PrivateKey = std::move(keys.privateKey);
    record.PublicKey = std::move(keys.publicKey);
    return record;
}

}  // namespace

void ConfigWindow::startKeying() {
    const int last = int(servers_.size()) - 1;
    if (!keyGeneration_.start(window_, keysGeneratedMessage)) {
        showError("Failed to generate keys: no thread could be started for it");
        return;
    }
    // The new server's name is what the user types next; and "+", which
    // the keying disables, must not keep the focus: a disabled control with
    // the focus leaves every key unanswered.
    focusControl(pages_[std::size_t(last)].serverEdit);
    showKeying(last, true);
    updateFooter();
}

void ConfigWindow::showKeying(int index, bool keying) {
    const TabPage& page = pages_[std::size_t(index)];
    setWindowText(page.keyEdit, keying ? "Generating key\u2026" : "");
    EnableWindow(page.keyEdit, !keying);
    EnableWindow(page.saveButton, !keying);
    EnableWindow(page.deleteButton, !keying);
    EnableWindow(addButton_, !keying);
}

void ConfigWindow::onKeysGenerated() {
    auto keys = keyGeneration_.take();
    if (!keys) return;
    const int last = int(servers_.size()) - 1;
    if (!*keys) {
        showKeying(last, false);
        showError("Failed to generate keys: " + keys->error().text());
        return;  // the record stays keyless; "+" tries again
    }
    servers_.back() = newRecord(std::move(**keys));
    const auto saved = storeServers();
    if (saved) {
        markKeyStored(pages_[std::size_t(last)].keyEdit, true);
        updateTabLabel(last);
        afterStoreWrite();
    }
    // The page and "+" open again only once the record is stored, so whatever
    // acts on them next finds the store as the tabs show it.
    showKeying(last, false);
    if (!saved) showError("Failed to save generated keys: " + saved.error().text());
}

void ConfigWindow::storeKeysAfterClose() {
    auto keys = keyGeneration_.take();
    if (!keys) return;
    if (!*keys) {
        common::logLine("configuration window: failed to generate keys: " + keys->error().text());
        return;
    }
    // The list as stored now: the closed window's copy may hold edits that
    // were never saved.
    auto stored = config::LoadServers();
    if (!stored) {
        common::logLine("configuration window: the new server's keys were not saved: " + stored.error().text());
        return;
    }
    stored->push_back(newRecord(std::move(**keys)));
    if (auto saved = config::SaveServers(*stored); !saved) {
        common::logLine("configuration window: the new server's keys were not saved: " + saved.error().text());
        return;
    }
    if (tray_ != nullptr) tray_->updateStatus();
}

}  // namespace dialog
