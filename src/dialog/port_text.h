#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/server_config.h"

namespace dialog {

// An optional sign and decimal digits: the text a port box holds when it
// says a number, in range or not.
bool isWholeNumber(std::string_view text);

// Refuses a remote port as typed that says no number (letters, spaces); an
// empty box is left to the range check, as the local port box's is. The
// message names the box and shows the text in quotes, control characters
// written out.
common::Result<void> checkRemotePortText(const std::string& typed);

// What the remote box says, as a record stores it.
struct RemoteEnd {
    std::string host;  // empty: localhost
    std::int64_t port = 0;
};

// The remote box's text for a tunnel of `tunnelType`. A number, in range or
// not, and an empty box are localhost's port, whose range Validate checks;
// a forward tunnel also takes what common::ForwardTarget does ("host:port",
// "[address]:port"), and a reverse one, which listens on the server's
// localhost, nothing else. The refusal quotes the text and says what is wrong.
common::Result<RemoteEnd> readRemoteBox(const std::string& typed, std::string_view tunnelType);

// The remote box's text for `record`: the port alone for localhost,
// otherwise host and port as the box takes them.
std::string remoteBoxText(const config::ServerConfig& record);

}  // namespace dialog
