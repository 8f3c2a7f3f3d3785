#pragma once

#include "common/error.h"

namespace dialog {

// Loads the common controls (COMCTL32, not a KnownDLL) from System32 and
// registers the window classes the configuration window uses (its tab
// control). Done once; the DLL stays for the rest of the process, since its
// controls may live as long as any window does. Later calls give the first
// call's outcome.
common::Result<void> loadCommonControls();

}  // namespace dialog
