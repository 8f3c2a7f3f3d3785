#include "dialog/port_text.h"

#include "common/forward_target.h"
#include "common/log.h"
#include "dialog/config_window.h"
#include "dialog/page_fields.h"

namespace dialog {

bool isWholeNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

common::Result<void> checkRemotePortText(const std::string& typed) {
    if (typed.empty() || isWholeNumber(typed)) return {};
    return common::fail("Remote port \"" + common::escapedForLog(typed) +
                        "\" is not a number. Please type a port from 1 to 65535.");
}

common::Result<RemoteEnd> readRemoteBox(const std::string& typed, std::string_view tunnelType) {
    if (typed.empty() || isWholeNumber(typed)) return RemoteEnd{"", parsePort(typed)};
    if (tunnelType != "Reverse") {
        auto target = common::ForwardTarget::parse(typed);
        if (!target) return std::unexpected(target.error());
        return RemoteEnd{std::move(target->host), target->port};
    }
    if (typed.find_first_of(":[") == std::string::npos) return std::unexpected(checkRemotePortText(typed).error());
    return common::fail("Remote port " + common::quoted(typed) +
                        " names a host, but a reverse tunnel listens on the server's localhost. Please type the port "
                        "alone.");
}

std::string remoteBoxText(const config::ServerConfig& record) {
    const bool portInRange = record.RemotePort >= 1 && record.RemotePort <= 65535;
    if (record.RemoteHost.empty() || !portInRange) return portText(record.RemotePort);
    return common::ForwardTarget{record.RemoteHost, std::uint16_t(record.RemotePort)}.address();
}

}  // namespace dialog
