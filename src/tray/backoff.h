#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tray {

inline constexpr std::chrono::nanoseconds minBackoff = std::chrono::seconds(10);
inline constexpr std::chrono::nanoseconds maxBackoff = std::chrono::seconds(300);

// The reconnect delay after `attempts` earlier delays: ten seconds doubling
// with every attempt, capped at five minutes, then spread by the factor
// 0.9 + 0.2 * `uniform` (`uniform` in [0, 1)): at least nine tenths and
// below eleven tenths, so a capped delay may exceed the cap by almost a tenth.
std::chrono::nanoseconds backoffDelay(std::int64_t attempts, double uniform);

// The log's words for a reconnect armed with `delay`: "reconnect in 10.4 s".
std::string reconnectLine(std::chrono::nanoseconds delay);

}  // namespace tray
