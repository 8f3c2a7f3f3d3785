#include "tray/backoff.h"

#include <cmath>
#include <cstdio>

namespace tray {

std::chrono::nanoseconds backoffDelay(std::int64_t attempts, double uniform) {
    // A huge attempt count gives infinity here, which the cap absorbs.
    const double uncapped = double(minBackoff.count()) * std::pow(2.0, double(attempts));
    const std::int64_t base = uncapped > double(maxBackoff.count()) ? maxBackoff.count() : std::int64_t(uncapped);
    // Nine tenths plus up to two tenths. Adding the random part on its own
    // keeps the largest draw strictly below eleven tenths, where the product
    // with 0.9 + 0.2 * uniform would round up to the bound itself.
    const std::int64_t spread = base / 5;
    return std::chrono::nanoseconds(base / 10 * 9 + std::int64_t(double(spread) * uniform));
}

std::string reconnectLine(std::chrono::nanoseconds delay) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() / 100;
    char text[48];
    std::snprintf(text, sizeof text, "reconnect in %lld.%lld s", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
    return text;
}

}  // namespace tray
