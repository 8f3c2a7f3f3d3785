#include "dialog/page_fields.h"

#include "dialog/port_text.h"

namespace dialog {

PageFields readFields(const TabPage& page) {
    PageFields fields;
    fields.server = getText(page.serverEdit);
    fields.key = getText(page.keyEdit);
    fields.localPort = getText(page.localPortEdit);
    fields.remotePort = getText(page.remotePortEdit);
    fields.tunnelType = shownTunnelType(page.tunnelTypeBox);
    return fields;
}

void writeFields(const TabPage& page, const PageFields& fields) {
    setWindowText(page.serverEdit, fields.server);
    setWindowText(page.keyEdit, fields.key);
    setWindowText(page.localPortEdit, fields.localPort);
    setWindowText(page.remotePortEdit, fields.remotePort);
    SendMessageW(page.tunnelTypeBox, CB_SETCURSEL, WPARAM(tunnelTypeEntry(fields.tunnelType)), 0);
    enableRemoteBoxForType(page);
}

PageFields fieldsOf(const config::ServerConfig& record) {
    PageFields fields;
    fields.server = record.Server;
    fields.localPort = portText(record.LocalPort);
    fields.remotePort = remoteBoxText(record);
    fields.tunnelType = tunnelTypeEntries[tunnelTypeEntry(record.TunnelType)];
    return fields;
}

bool differsFrom(const PageFields& fields, const config::ServerConfig& record) {
    const std::string storedType = tunnelTypeEntries[tunnelTypeEntry(record.TunnelType)];
    if (fields.server != record.Server || parsePort(fields.localPort) != record.LocalPort ||
        fields.tunnelType != storedType || !fields.key.empty()) {
        return true;
    }
    // A dynamic tunnel's save keeps the stored remote end, whatever the box holds.
    if (fields.tunnelType == "Dynamic") return false;
    const auto remote = readRemoteBox(fields.remotePort, fields.tunnelType);
    return !remote || remote->host != record.RemoteHost || remote->port != record.RemotePort;
}

std::string portText(std::int64_t port) { return port == 0 ? std::string() : std::to_string(port); }

}  // namespace dialog
