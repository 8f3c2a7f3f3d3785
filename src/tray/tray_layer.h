#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/click_channel.h"

namespace tray {

// One entry of the notification-area icon's menu. The menu shows the title;
// the tooltip text travels with the item and is not displayed. Choosing the
// item offers one click on `clicks`.
struct MenuItem {
    MenuItem(std::string shownTitle, std::string tooltipText)
        : title(std::move(shownTitle)), tooltip(std::move(tooltipText)) {}

    const std::string title;
    const std::string tooltip;
    common::ClickChannel clicks;
};

// A message shown beside the notification-area icon (a toast on Windows 10
// and 11). `id` tells its click apart from those of earlier ones.
struct Notification {
    std::uint64_t id = 0;
    std::string title;
    std::string text;
};

// What the tray loop calls back. Each of the first four is called at most once.
struct TrayCallbacks {
    // Once the icon is in the notification area, on a thread of its own.
    std::function<void()> ready;
    // When the loop's window is destroyed after a quit, or the user's
    // session ends; on the loop's thread.
    std::function<void()> exiting;
    // When the system asks the program to close (what `taskkill` without
    // /f sends); the loop goes on until quit. Must not block the loop.
    std::function<void()> closeRequested;
    // When the user's session ends, after `exiting`; on the loop's thread.
    // The process may end as soon as it returns.
    std::function<void()> sessionEnded;
    // Each time the system resumes from sleep or a network interface comes
    // up or gets a new address; on any thread, possibly many times in a
    // burst, until the loop has ended. Must not block.
    std::function<void()> resumedOrNetworkChanged;
    // Each time the user clicks notification `id`; on the loop's thread, so
    // it must not block.
    std::function<void(std::uint64_t id)> notificationClicked;
};

// The notification-area icon as the tray controller sees it. Failures inside
// it (an icon or a tooltip that cannot be set) are its own business and are
// not reported. Safe to call from several threads.
class TrayLayer {
public:
    virtual ~TrayLayer() = default;

    // Puts the icon into the notification area with an empty menu and
    // handles its messages on the calling thread until quit; returns when
    // the loop has ended.
    virtual void run(TrayCallbacks callbacks) = 0;

    // `ico` holds a whole ICO file; of its images the layer shows the one of
    // the size the notification area asks for at its scale.
    virtual void setIcon(std::vector<std::uint8_t> ico) = 0;
    // Texts shorter than 128 UTF-16 code units are shown whole.
    virtual void setTooltip(std::string text) = 0;
    // Appends an item to the menu; it lives as long as the layer. The first
    // item is the menu's default: drawn bold, and chosen by a double-click
    // on the icon.
    virtual std::shared_ptr<MenuItem> addMenuItem(std::string title, std::string tooltip) = 0;
    // Shows `notification`; a click on it is told through notificationClicked.
    virtual void notify(Notification notification) = 0;
    // Ends the tray loop; only the first call has an effect.
    virtual void quit() = 0;
};

}  // namespace tray
