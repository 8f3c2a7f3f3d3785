#include "recording_tray_layer.h"

namespace tray::testing {

void RecordingTrayLayer::setIcon(std::vector<std::uint8_t> ico) {
    std::lock_guard lock(mutex_);
    icon_ = std::move(ico);
}

void RecordingTrayLayer::setTooltip(std::string text) {
    std::lock_guard lock(mutex_);
    tooltip_ = std::move(text);
    ++updates_;
}

std::shared_ptr<MenuItem> RecordingTrayLayer::addMenuItem(std::string title, std::string tooltip) {
    std::lock_guard lock(mutex_);
    return items_.emplace_back(std::make_shared<MenuItem>(std::move(title), std::move(tooltip)));
}

void RecordingTrayLayer::quit() {
    std::lock_guard lock(mutex_);
    ++quits_;
}

std::vector<std::uint8_t> RecordingTrayLayer::lastIcon() const {
    std::lock_guard lock(mutex_);
    return icon_;
}

std::string RecordingTrayLayer::lastTooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

int RecordingTrayLayer::updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}

int RecordingTrayLayer::quits() const {
    std::lock_guard lock(mutex_);
    return quits_;
}

}  // namespace tray::testing
