#include <cstring>

#include "common/utf.h"
#include "config/keys.h"
#include "dialog/config_window.h"
#include "dialog/port_text.h"

namespace dialog {

void ConfigWindow::copyPublicKeyToClipboard(int index) {
    const config::ServerConfig& record = servers_[std::size_t(index)];
    if (record.PublicKey.empty()) {
        showError("No public key available for this server. Generate a new server to create one.");
        return;
    }
    // The port and type the page shows now, saved or not: the line is what
    // the server will enforce.
    const TabPage& page = pages_[std::size_t(index)];
    if (IsWindowEnabled(page.keyEdit) && GetWindowTextLengthW(page.keyEdit) > 0) {
        // The line would be the stored key's, not the one in the box.
        showError("The key pasted on this page is not saved yet. Please save it first, then copy its public key.");
        return;
    }
    config::ServerConfig shown = record;
    shown.TunnelType = shownTunnelType(page.tunnelTypeBox);
    // A dynamic tunnel's line names no remote end.
    if (shown.TunnelType != "Dynamic") {
        auto remote = readRemoteBox(getText(page.remotePortEdit), shown.TunnelType);
        if (!remote) {
            showError(remote.error().text(), page.remotePortEdit);
            return;
        }
        shown.RemoteHost = std::move(remote->host);
        shown.RemotePort = remote->port;
    }
    const auto line = config::authorizedKeysLine(shown.TunnelType, shown.RemoteHost, shown.RemotePort, shown.PublicKey);
    if (!line) {
        // Only the remote end can make a line fail.
        showError("Configuration error: " + line.error().text(), page.remotePortEdit);
        return;
    }
    const std::wstring text = common::widen(*line);

    if (!OpenClipboard(window_)) {
        showError("Failed to open clipboard.");
        return;
    }
    if (!EmptyClipboard()) {
        CloseClipboard();
        showError("Failed to empty clipboard.");
        return;
    }
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) {
        CloseClipboard();
        showError("Failed to allocate clipboard memory.");
        return;
    }
    void* locked = GlobalLock(block);
    if (locked == nullptr) {
        GlobalFree(block);
        CloseClipboard();
        showError("Failed to lock clipboard memory.");
        return;
    }
    std::memcpy(locked, text.c_str(), bytes);
    GlobalUnlock(block);
    if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
        GlobalFree(block);
        CloseClipboard();
        showError("Failed to set clipboard data.");
        return;
    }
    // The block is the system's now.
    CloseClipboard();
}

}  // namespace dialog
