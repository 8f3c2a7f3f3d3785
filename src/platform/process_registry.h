#pragma once

#include "platform/registry.h"

namespace platform {

// The registry every part of the process shares: the current user's Windows
// registry on Windows, one in-memory hive elsewhere (the portable core only).
// Never destroyed, so tasks still running at exit may use it to the end.
Registry& processRegistry();

}  // namespace platform
