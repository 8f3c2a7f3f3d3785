#include "tray/invalid_key.h"

namespace tray {

bool isInvalidKeyError(const common::Error& error) {
    return isUnusableKeyError(error) || error.text().find("unable to authenticate") != std::string::npos;
}

bool isUnusableKeyError(const common::Error& error) { return error.text().find("parse key:") != std::string::npos; }

}  // namespace tray
