#pragma once

#include "common/error.h"

namespace platform {

// Makes the socket layer usable: WSAStartup once per process on Windows,
// nothing elsewhere. Safe to call from any thread, any number of times; the
// first outcome is remembered.
common::Result<void> startSockets();

}  // namespace platform
