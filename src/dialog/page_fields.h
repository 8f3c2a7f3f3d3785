#pragma once

#include <string>

#include "common/secret_text.h"
#include "config/server_config.h"
#include "dialog/config_window.h"

namespace dialog {

// What a page's boxes hold, as typed.
struct PageFields {
    std::string server;
    common::SecretText key;  // a pasted private key
    std::string localPort;
    std::string remotePort;
    std::string tunnelType;  // "Forward", "Reverse" or "Dynamic"
};

PageFields readFields(const TabPage& page);
void writeFields(const TabPage& page, const PageFields& fields);
// The boxes as a record fills them: the stored key is never shown.
PageFields fieldsOf(const config::ServerConfig& record);
// Whether saving the page would change its record: a port counts by the
// number it gives, the remote box by the host and port it names, and any
// pasted key is a change.
bool differsFrom(const PageFields& fields, const config::ServerConfig& record);

// A port as the boxes show it: empty for 0.
std::string portText(std::int64_t port);

}  // namespace dialog
