#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/click_channel.h"

namespace tray {

// One entry of the notification-area icon's menu. The menu shows the title;
// the tooltip text travels with the item and is not displayed. Choosing the
// item offers one click on `clicks`.
struct MenuItem {
    MenuItem(std::string title, std::string tooltip) : title(std::move(title)), tooltip(std::move(tooltip)) {}

    const std::string title;
    const std::string tooltip;
    common::ClickChannel clicks;
};

// The notification-area icon as the tray controller sees it. Failures inside
// it (an icon or a tooltip that cannot be set) are its own business and are
// not reported. Safe to call from several threads.
class TrayLayer {
public:
    virtual ~TrayLayer() = default;

    // `ico` holds a whole ICO file.
    virtual void setIcon(std::vector<std::uint8_t> ico) = 0;
    // Texts shorter than 128 UTF-16 code units are shown whole.
    virtual void setTooltip(std::string text) = 0;
    // Appends an item to the menu; it lives as long as the layer.
    virtual std::shared_ptr<MenuItem> addMenuItem(std::string title, std::string tooltip) = 0;
    // Ends the tray loop; only the first call has an effect.
    virtual void quit() = 0;
};

}  // namespace tray
