#pragma once

#include "tray/tray_layer.h"

namespace tray {

// Draw the status icon in one colour and hand it to the tray layer.
void showIconGray(TrayLayer& layer);
void showIconRed(TrayLayer& layer);
void showIconGreen(TrayLayer& layer);
void showIconAmber(TrayLayer& layer);

}  // namespace tray
