#include "tray/dialog_hook.h"

namespace tray {

// No configuration window exists in this build yet, so there is never a
// footer to refresh. The dialog fills this in with its window handle check.
void refreshConfigDialog() {}

}  // namespace tray
