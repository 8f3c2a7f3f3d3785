#include <charconv>
#include <limits>

#include "common/utf.h"
#include "config/keys.h"
#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog/key_box_hint.h"
#include "dialog/message_box.h"
#include "dialog/page_fields.h"
#include "dialog/port_text.h"
#include "dialog/server_name.h"

namespace dialog {

namespace {

// What a running tunnel is made of: a change here needs a new tunnel.
bool tunnelSettingsDiffer(const config::ServerConfig& a, const config::ServerConfig& b) {
    return a.Server != b.Server || a.LocalPort != b.LocalPort || a.RemotePort != b.RemotePort ||
           a.RemoteHost != b.RemoteHost || a.TunnelType != b.TunnelType || a.PrivateKey != b.PrivateKey;
}

// How a server is named in a question about it.
std::string serverName(const config::ServerConfig& record) {
    return record.Server.empty() ? std::string("no server yet") : "server \"" + record.Server + "\"";
}

// Whether saving `edited` puts a pasted key in the place of the one `stored`
// holds: that key exists nowhere else, and its line may already be in the
// server's authorized_keys. A key that could not be unprotected is one too.
bool replacesStoredKey(const config::ServerConfig& stored, const config::ServerConfig& edited) {
    const bool holdsKey = !stored.PrivateKey.empty() || !stored.UnreadablePrivateKey.empty();
    return holdsKey && edited.PrivateKey != stored.PrivateKey;
}

// No, the default, keeps the stored key.
bool replacementConfirmed(HWND owner, int index, const config::ServerConfig& stored) {
    const std::string question = "Replace the private key of tab " + std::to_string(index + 1) + " (" +
                                 serverName(stored) +
                                 ") with the pasted key?\n\nThe stored key is deleted and cannot be recovered, and "
                                 "the line for it in the server's authorized_keys stops working.";
    return showMessageBox(owner, common::widen(question), L"Tarnovale", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) ==
           IDYES;
}

// The box whose text `Validate` refused: it looks at the server, then the
// local port, then the remote port.
HWND refusedBox(const TabPage& page, const config::ServerConfig& edited) {
    if (edited.Server.empty()) return page.serverEdit;
    config::ServerConfig withValidRemotePort = edited;
    withValidRemotePort.RemotePort = config::defaultRemotePort;
    return withValidRemotePort.Validate() ? page.remotePortEdit : page.localPortEdit;
}

}  // namespace

std::int64_t parsePort(const std::string& text) {
    if (!isWholeNumber(text)) return 0;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    constexpr std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (parsed.ec == std::errc::result_out_of_range || magnitude > largest) {
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
}

void ConfigWindow::saveActiveTab() { (void)saveTab(activeTab_); }

bool ConfigWindow::saveTab(int index) {
    const TabPage& page = pages_[std::size_t(index)];
    const PageFields fields = readFields(page);
    if (auto name = checkServerName(fields.server); !name) {
        showError(name.error().text(), page.serverEdit);
        return false;
    }
    const config::ServerConfig stored = servers_[std::size_t(index)];
    config::ServerConfig edited = stored;
    // A dynamic tunnel keeps the stored remote end, which its greyed box shows.
    if (fields.tunnelType != "Dynamic") {
        auto remote = readRemoteBox(fields.remotePort, fields.tunnelType);
        if (!remote) {
            showError(remote.error().text(), page.remotePortEdit);
            return false;
        }
        edited.RemoteHost = std::move(remote->host);
        edited.RemotePort = remote->port;
    }
    edited.Server = fields.server;
    edited.LocalPort = parsePort(fields.localPort);
    edited.TunnelType = fields.tunnelType;

    if (!fields.key.empty()) {
        // A pasted key always brings its own public key: keeping an older
        // one would hand out a line that does not match the key in use.
        auto publicKey = config::derivePublicKeyFromPrivate(fields.key);
        if (!publicKey) {
            showError("Invalid private key: " + publicKey.error().text(), page.keyEdit);
            return false;
        }
        edited.PrivateKey = fields.key;
        edited.PublicKey = std::move(*publicKey);
    }
    if (edited.PrivateKey.empty()) {
        showError("No private key provided. Please paste a key.", page.keyEdit);
        return false;
    }
    if (edited.PublicKey.empty()) {
        auto publicKey = config::derivePublicKeyFromPrivate(edited.PrivateKey);
        if (!publicKey) {
            showError("Invalid private key: " + publicKey.error().text(), page.keyEdit);
            return false;
        }
        edited.PublicKey = std::move(*publicKey);
    }
    if (auto valid = edited.Validate(); !valid) {
        showError("Configuration error: " + valid.error().text(), refusedBox(page, edited));
        return false;
    }
    if (replacesStoredKey(stored, edited) && !replacementConfirmed(window_, index, stored)) return false;
    servers_[std::size_t(index)] = edited;
    if (auto saved = storeServers(); !saved) {
        servers_[std::size_t(index)] = stored;  // the list keeps agreeing with the store
        showError("Failed to save configuration: " + saved.error().text());
        return false;
    }
    if (!fields.key.empty()) setWindowText(page.keyEdit, "");  // the key is not left on screen
    markKeyStored(page.keyEdit, true);
    updateTabLabel(index);
    if (tray_ != nullptr) tray_->applySavedServer(index, tunnelSettingsDiffer(stored, edited));
    afterStoreWrite();
    return true;
}

void ConfigWindow::addTab() {
    if (keyGeneration_.pending()) return;  // "+" is disabled until the key being made is stored
    if (onlyBlankRecord()) {
        // The blank record left by deleting the last server gets its keys
        // instead of a second record beside it.
        startKeying();
        return;
    }
    // Each tab's controls take ids from ranges 1000 wide.
    if (servers_.size() >= maxServers) {
        showError("No more servers can be added: " + std::to_string(maxServers) + " is the most this window can show.");
        return;
    }
    servers_.emplace_back();  // keyed when the generation ends; not stored before
    pages_.emplace_back();
    const int last = int(servers_.size()) - 1;
    insertTab(last);
    createTabPage(last);
    selectTab(last);
    startKeying();
}

void ConfigWindow::deleteActiveTab() {
    const int index = activeTab_;
    const std::string question = "Delete tab " + std::to_string(index + 1) + " (" +
                                 serverName(servers_[std::size_t(index)]) +
                                 ")?\n\nIts private key is deleted with it and cannot be recovered, and the line "
                                 "for this key in the server's authorized_keys stops working.";
    const int answer =
        showMessageBox(window_, common::widen(question), L"Tarnovale", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer != IDYES) return;

    if (servers_.size() == 1) {
        const config::ServerConfig removed = std::move(servers_[0]);
        servers_[0] = config::ServerConfig{};  // the blank record: no server, no keys
        if (auto saved = config::SaveServers({}); !saved) {
            servers_[0] = removed;
            showError("Failed to delete server: " + saved.error().text());
            selectTab(0);
            return;
        }
        writeFields(pages_[0], fieldsOf(servers_[0]));
        updateTabLabel(0);
    } else {
        std::vector<PageFields> typed;
        for (const TabPage& page : pages_) typed.push_back(readFields(page));
        const auto removedAt = servers_.begin() + index;
        config::ServerConfig removed = std::move(*removedAt);
        servers_.erase(removedAt);
        if (auto saved = storeServers(); !saved) {
            // Back in its place, so that the list agrees with the tabs and pages
            // again and a later Save on a page writes its own record.
            servers_.insert(servers_.begin() + index, std::move(removed));
            showError("Failed to delete server: " + saved.error().text());
            selectTab(index);
            return;
        }
        typed.erase(typed.begin() + index);
        destroyPages();
        rebuildPages();
        // What was typed on the other pages and not saved yet stays.
        for (std::size_t page = 0; page < typed.size(); ++page) writeFields(pages_[page], typed[page]);
        if (keyGeneration_.pending()) showKeying(int(servers_.size()) - 1, true);
        selectTab(std::min(index, int(servers_.size()) - 1));
    }
    if (tray_ != nullptr) tray_->serverDeleted(index);
    afterStoreWrite();
}

void ConfigWindow::saveAutoEnablePreference() {
    const bool enabled = autoEnableChecked();
    if (auto saved = config::SaveAutoEnable(enabled); !saved) {
        showError("Failed to save auto-enable preference: " + saved.error().text());
        updateFooter();
        return;
    }
    if (auto entry = config::setAutostartRunKey(enabled); !entry) {
        showError("Failed to configure auto-start: " + entry.error().text());
        updateFooter();
        return;
    }
    if (enabled && tray_ != nullptr) (void)tray_->connectAllServers();
}

void ConfigWindow::connectAll() {
    if (tray_ == nullptr) return;
    const auto now = tray_->status();
    if (now.total > 0 && now.connected == now.total) {
        updateFooter("Disconnecting All..");
        tray_->disconnectAllServers();
    } else {
        updateFooter("Connecting All..");
        // Nothing to connect (blank or keyless records): no tunnel event
        // will come to put the caption back.
        if (tray_->connectAllServers() == 0) updateFooter();
    }
}

common::Result<void> ConfigWindow::storeServers() {
    if (!keyGeneration_.pending()) return config::SaveServers(servers_);
    // The record being keyed is the last one and is stored once it has keys.
    return config::SaveServers(std::vector(servers_.begin(), servers_.end() - 1));
}

void ConfigWindow::afterStoreWrite() {
    if (tray_ != nullptr) tray_->updateStatus();
    updateFooter();
}

bool ConfigWindow::onlyBlankRecord() const {
    if (servers_.size() != 1) return false;
    const config::ServerConfig& only = servers_.front();
    return only.Server.empty() && only.PrivateKey.empty() && only.UnreadablePrivateKey.empty();
}

std::int64_t ConfigWindow::storedCount() const {
    const bool unstored = keyGeneration_.pending() || onlyBlankRecord();
    return std::int64_t(servers_.size()) - (unstored ? 1 : 0);
}

}  // namespace dialog
