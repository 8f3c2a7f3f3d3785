/*
 * Paints the tray icon in a fixed colour regardless of the server counts; the next
 * Tray::updateStatus replaces it.
 */
#include "tray/status_icons.h"

#include "tray/icon.h"

namespace tray {

void showIconGray(TrayLayer& layer) { layer.setIcon(generateIcon(grayColor)); }
void showIconRed(TrayLayer& layer) { layer.setIcon(generateIcon(redColor)); }
void showIconGreen(TrayLayer& layer) { layer.setIcon(generateIcon(greenColor)); }
void showIconAmber(TrayLayer& layer) { layer.setIcon(generateIcon(amberColor)); }

}  // namespace tray
