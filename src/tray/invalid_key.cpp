#include "tray/invalid_key.h"

namespace tray {

bool isInvalidKeyError(const common::Error& error) {
    const std::string text = error.text();
    return text.find("parse key:") != std::string::npos || text.find("unable to authenticate") != std::string::npos;
}

}  // namespace tray
