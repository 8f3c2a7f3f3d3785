#pragma once

#include "common/error.h"

namespace tray {

// Whether the stored key itself is of no use because it cannot be parsed;
// only such a key is cleared. A refused key is kept: it exists nowhere else,
// and the server may accept it later (its authorized_keys not yet installed,
// a home directory's permissions mended).
inline bool isUnusableKeyError(const common::Error& error) {
    return common::isCode(error, common::ErrorCode::unparsableKey);
}

// Whether a failed tunnel start was the private key's fault: it cannot be
// parsed, or the server accepted none of what was offered. Retrying such a
// start on a timer would only hammer the server.
inline bool isInvalidKeyError(const common::Error& error) {
    return isUnusableKeyError(error) || common::isCode(error, common::ErrorCode::authenticationRefused);
}

}  // namespace tray
