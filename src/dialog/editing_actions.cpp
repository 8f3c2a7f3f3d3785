#include <charconv>
#include <limits>

#include "common/utf.h"
#include "config/keys.h"
#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog/page_fields.h"
#include "dialog/server_name.h"
#include "tray/tray.h"

namespace dialog {

namespace {

// What a running tunnel is made of: a change here needs a new tunnel.
bool tunnelSettingsDiffer(const config::ServerConfig& a, const config::ServerConfig& b) {
    return a.Server != b.Server || a.LocalPort != b.LocalPort || a.RemotePort != b.RemotePort ||
           a.TunnelType != b.TunnelType || a.PrivateKey != b.PrivateKey;
}

// How a server is named in a question about it.
std::string serverName(const config::ServerConfig& record) {
    return record.Server.empty() ? std::string("no server yet") : "server \"" + record.Server + "\"";
}

}  // namespace

std::int64_t parsePort(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    std::uint64_t magnitude = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    constexpr std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (parsed.ec == std::errc::result_out_of_range || magnitude > largest) {
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
}

void ConfigWindow::saveActiveTab() { (void)saveTab(activeTab); }

bool ConfigWindow::saveTab(int index) {
    const tabPage& page = tabPages[std::size_t(index)];
    const PageFields fields = readFields(page);
    if (auto name = checkServerName(fields.server); !name) {
        showError(name.error().text());
        return false;
    }
    const config::ServerConfig stored = servers[std::size_t(index)];
    config::ServerConfig c = stored;
    c.Server = fields.server;
    c.LocalPort = parsePort(fields.localPort);
    c.RemotePort = parsePort(fields.remotePort);
    c.TunnelType = fields.tunnelType;

    if (!fields.key.empty()) {
        // A pasted key always brings its own public key: keeping an older
        // one would hand out a line that does not match the key in use.
        auto publicKey = config::derivePublicKeyFromPrivate(fields.key);
        if (!publicKey) {
            showError("Invalid private key: " + publicKey.error().text());
            return false;
        }
        c.PrivateKey = fields.key;
        c.PublicKey = std::move(*publicKey);
    }
    if (c.PrivateKey.empty()) {
        showError("No private key provided. Please paste a key.");
        return false;
    }
    if (c.PublicKey.empty()) {
        auto publicKey = config::derivePublicKeyFromPrivate(c.PrivateKey);
        if (!publicKey) {
            showError("Invalid private key: " + publicKey.error().text());
            return false;
        }
        c.PublicKey = std::move(*publicKey);
    }
    if (auto valid = c.Validate(); !valid) {
        showError("Configuration error: " + valid.error().text());
        return false;
    }
    servers[std::size_t(index)] = c;
    if (auto saved = storeServers(); !saved) {
        servers[std::size_t(index)] = stored;  // the list keeps agreeing with the store
        showError("Failed to save configuration: " + saved.error().text());
        return false;
    }
    if (!fields.key.empty()) setWindowText(page.keyEdit, "");  // the key is not left on screen
    updateTabLabel(index);
    if (tray::Tray* tray = tray::globalTray.load()) tray->applySavedServer(index, tunnelSettingsDiffer(stored, c));
    afterStoreWrite();
    return true;
}

void ConfigWindow::addTab() {
    if (keyGeneration.pending()) return;  // "+" is disabled until the key being made is stored
    if (onlyBlankRecord()) {
        // The blank record left by deleting the last server gets its keys
        // instead of a second record beside it.
        startKeying();
        return;
    }
    // Each tab's controls take ids from ranges 1000 wide.
    if (servers.size() >= maxServers) {
        showError("No more servers can be added: " + std::to_string(maxServers) + " is the most this window can show.");
        return;
    }
    servers.emplace_back();  // keyed when the generation ends; not stored before
    tabPages.emplace_back();
    const int last = int(servers.size()) - 1;
    insertTab(last);
    createTabPage(last);
    selectTab(last);
    startKeying();
}

void ConfigWindow::deleteActiveTab() {
    const int index = activeTab;
    const std::string question = "Delete tab " + std::to_string(index + 1) + " (" +
                                 serverName(servers[std::size_t(index)]) +
                                 ")?\n\nIts private key is deleted with it and cannot be recovered, and the line "
                                 "for this key in the server's authorized_keys stops working.";
    const int answer =
        MessageBoxW(hwndMain, common::widen(question).c_str(), L"Tarnovale", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer != IDYES) return;

    if (servers.size() == 1) {
        const config::ServerConfig removed = std::move(servers[0]);
        servers[0] = config::ServerConfig{};  // the blank record: no server, no keys
        if (auto saved = config::SaveServers({}); !saved) {
            servers[0] = removed;
            showError("Failed to delete server: " + saved.error().text());
            selectTab(0);
            return;
        }
        writeFields(tabPages[0], fieldsOf(servers[0]));
        updateTabLabel(0);
    } else {
        std::vector<PageFields> typed;
        for (const tabPage& page : tabPages) typed.push_back(readFields(page));
        const auto removedAt = servers.begin() + index;
        config::ServerConfig removed = std::move(*removedAt);
        servers.erase(removedAt);
        if (auto saved = storeServers(); !saved) {
            // Back in its place, so that the list agrees with the tabs and pages
            // again and a later Save on a page writes its own record.
            servers.insert(servers.begin() + index, std::move(removed));
            showError("Failed to delete server: " + saved.error().text());
            selectTab(index);
            return;
        }
        typed.erase(typed.begin() + index);
        destroyPages();
        rebuildPages();
        // What was typed on the other pages and not saved yet stays.
        for (std::size_t page = 0; page < typed.size(); ++page) writeFields(tabPages[page], typed[page]);
        if (keyGeneration.pending()) showKeying(int(servers.size()) - 1, true);
        selectTab(std::min(index, int(servers.size()) - 1));
    }
    if (tray::Tray* tray = tray::globalTray.load()) tray->serverDeleted(index);
    afterStoreWrite();
}

void ConfigWindow::saveAutoEnablePreference() {
    const bool enabled = getCheckboxState();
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
    if (tray::Tray* tray = tray::globalTray.load(); enabled && tray != nullptr) (void)tray->connectAllServers();
}

void ConfigWindow::connectAll() {
    tray::Tray* tray = tray::globalTray.load();
    if (tray == nullptr) return;
    const auto now = tray->status();
    if (now.total > 0 && now.connected == now.total) {
        tray->updateButtonLabel("Disconnecting All..");
        updateFooter();
        tray->disconnectAllServers();
    } else {
        tray->updateButtonLabel("Connecting All..");
        updateFooter();
        // Nothing to connect (blank or keyless records): no tunnel event
        // will come to put the caption back.
        if (tray->connectAllServers() == 0) updateFooter();
    }
}

common::Result<void> ConfigWindow::storeServers() {
    if (!keyGeneration.pending()) return config::SaveServers(servers);
    // The record being keyed is the last one and is stored once it has keys.
    return config::SaveServers(std::vector(servers.begin(), servers.end() - 1));
}

void ConfigWindow::afterStoreWrite() {
    if (tray::Tray* tray = tray::globalTray.load()) tray->updateStatus();
    updateFooter();
}

bool ConfigWindow::onlyBlankRecord() const {
    if (servers.size() != 1) return false;
    const config::ServerConfig& only = servers.front();
    return only.Server.empty() && only.PrivateKey.empty() && only.UnreadablePrivateKey.empty();
}

std::int64_t ConfigWindow::storedCount() const {
    const bool unstored = keyGeneration.pending() || onlyBlankRecord();
    return std::int64_t(servers.size()) - (unstored ? 1 : 0);
}

}  // namespace dialog
