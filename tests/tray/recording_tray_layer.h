#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tray/tray_layer.h"

namespace tray::testing {

// A tray layer that keeps what it was given, for tests to look at.
class RecordingTrayLayer final : public TrayLayer {
public:
    void setIcon(std::vector<std::uint8_t> ico) override;
    void setTooltip(std::string text) override;
    std::shared_ptr<MenuItem> addMenuItem(std::string title, std::string tooltip) override;
    void quit() override;

    std::vector<std::uint8_t> lastIcon() const;
    std::string lastTooltip() const;
    int updates() const;  // tooltips set so far
    int quits() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> icon_;
    std::string tooltip_;
    int updates_ = 0;
    int quits_ = 0;
    std::vector<std::shared_ptr<MenuItem>> items_;
};

}  // namespace tray::testing
