#pragma once

#include <string>

#include "common/error.h"

namespace dialog {

// Refuses a server name as typed that no name service would resolve as the
// user meant it: spaces at its start or end, or control characters (a line
// end pasted with it, a tab). The message shows the name in quotes, control
// characters written out.
common::Result<void> checkServerName(const std::string& typed);

}  // namespace dialog
