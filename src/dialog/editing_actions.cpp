#include <charconv>
#include <limits>

#include "config/keys.h"
#include "config/store.h"
#include "dialog/config_window.h"
#include "dialog/wait_cursor.h"
#include "tray/tray.h"

namespace dialog {

namespace {

// What a new server starts from; the blank record has no keys.
config::ServerConfig newRecord(config::KeyPair keys) {
    config::ServerConfig record;
    record.PrivateKey = std::move(keys.privateKey);
    record.PublicKey = std::move(keys.publicKey);
    return record;
}

common::Result<config::KeyPair> generateWithWaitCursor() {
    WaitCursor busy;
    return config::generateKeys();
}

// What a running tunnel is made of: a change here needs a new tunnel.
bool tunnelSettingsDiffer(const config::ServerConfig& a, const config::ServerConfig& b) {
    return a.Server != b.Server || a.LocalPort != b.LocalPort || a.RemotePort != b.RemotePort ||
           a.TunnelType != b.TunnelType || a.PrivateKey != b.PrivateKey;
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

void ConfigWindow::saveActiveTab() {
    const tabPage& page = tabPages[std::size_t(activeTab)];
    const std::string keyText = getText(page.keyEdit);
    const config::ServerConfig stored = servers[std::size_t(activeTab)];
    config::ServerConfig c = stored;
    c.Server = getText(page.serverEdit);
    c.LocalPort = parsePort(getText(page.localPortEdit));
    c.RemotePort = parsePort(getText(page.remotePortEdit));
    c.TunnelType = getComboBoxSelection(page.tunnelTypeCombo);

    if (!keyText.empty()) {
        // A pasted key always brings its own public key: keeping an older
        // one would hand out a line that does not match the key in use.
        auto publicKey = config::derivePublicKeyFromPrivate(keyText);
        if (!publicKey) {
            showError("Invalid private key: " + publicKey.error().text());
            return;
        }
        c.PrivateKey = keyText;
        c.PublicKey = std::move(*publicKey);
    }
    if (c.PrivateKey.empty()) {
        showError("No private key provided. Please paste a key.");
        return;
    }
    if (c.PublicKey.empty()) {
        auto publicKey = config::derivePublicKeyFromPrivate(c.PrivateKey);
        if (!publicKey) {
            showError("Invalid private key: " + publicKey.error().text());
            return;
        }
        c.PublicKey = std::move(*publicKey);
    }
    if (auto valid = c.Validate(); !valid) {
        showError("Configuration error: " + valid.error().text());
        return;
    }
    servers[std::size_t(activeTab)] = c;
    if (auto saved = config::SaveServers(servers); !saved) {
        showError("Failed to save configuration: " + saved.error().text());
        return;
    }
    if (!keyText.empty()) setWindowText(page.keyEdit, "");  // the key is not left on screen
    updateTabLabel(activeTab);
    if (tray::Tray* tray = tray::globalTray.load()) tray->applySavedServer(activeTab, tunnelSettingsDiffer(stored, c));
    updateFooter();
}

void ConfigWindow::addTab() {
    const config::ServerConfig& only = servers.front();
    if (servers.size() == 1 && only.Server.empty() && only.PrivateKey.empty() && only.UnreadablePrivateKey.empty()) {
        // The blank record left by deleting the last server gets its keys
        // instead of a second record beside it.
        keyBlankRecord();
        return;
    }
    auto keys = generateWithWaitCursor();
    if (!keys) {
        showError("Failed to generate keys: " + keys.error().text());
        return;
    }
    servers.push_back(newRecord(std::move(*keys)));
    tabPages.emplace_back();
    const int last = int(servers.size()) - 1;
    insertTab(last);
    createTabPage(last);
    if (auto saved = config::SaveServers(servers); !saved) {
        showError("Failed to save generated keys: " + saved.error().text());
        return;
    }
    selectTab(last);
}

void ConfigWindow::keyBlankRecord() {
    auto keys = generateWithWaitCursor();
    if (!keys) {
        showError("Failed to generate keys: " + keys.error().text());
        return;
    }
    servers[0] = newRecord(std::move(*keys));
    if (auto saved = config::SaveServers(servers); !saved) {
        showError("Failed to save generated keys: " + saved.error().text());
        return;
    }
    selectTab(0);
}

void ConfigWindow::deleteActiveTab() {
    tray::Tray* tray = tray::globalTray.load();
    if (tray != nullptr) tray->disconnectServer(activeTab);

    if (servers.size() == 1) {
        servers[0] = config::ServerConfig{};  // the blank record: no server, no keys
        const tabPage& page = tabPages[0];
        for (HWND box : {page.serverEdit, page.keyEdit, page.localPortEdit, page.remotePortEdit}) {
            setWindowText(box, "");
        }
        SendMessageW(page.tunnelTypeCombo, CB_SETCURSEL, 0, 0);
        if (auto saved = config::SaveServers({}); !saved) showError("Failed to delete server: " + saved.error().text());
        updateTabLabel(0);
        updateFooter();
        return;
    }

    const auto removedAt = servers.begin() + activeTab;
    config::ServerConfig removed = std::move(*removedAt);
    servers.erase(removedAt);
    if (auto saved = config::SaveServers(servers); !saved) {
        // Back in its place, so that the list agrees with the tabs and pages
        // again and a later Save on a page writes its own record.
        servers.insert(servers.begin() + activeTab, std::move(removed));
        showError("Failed to delete server: " + saved.error().text());
        return;
    }
    destroyPages();
    rebuildPages();
    if (activeTab >= int(servers.size())) activeTab = int(servers.size()) - 1;
    selectTab(activeTab);
    if (tray != nullptr) tray->reloadServers();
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
    if (tray::Tray* tray = tray::globalTray.load(); enabled && tray != nullptr) tray->connectAllServers();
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
        tray->connectAllServers();
    }
}

}  // namespace dialog
