#pragma once

#include "common/error.h"

namespace tray {

// Whether a failed tunnel start means the stored private key is of no use:
// it cannot be parsed, or the server accepted none of what was offered.
// Such a key is cleared instead of being retried.
bool isInvalidKeyError(const common::Error& error);

}  // namespace tray
