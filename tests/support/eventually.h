#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

// True once `condition` holds, looking again after each short `pause` until
// `limit` has passed; false if it never held by then. A test waits with it for
// the state it means rather than for a time it hopes is long enough, and the
// wait stays bounded both in time and in the number of looks.
template <typename Condition>
[[nodiscard]] bool eventually(Condition&& condition, std::chrono::milliseconds limit,
                              std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each pause lasts at least `pause`, so the deadline comes first; the count
    // only guards against a clock that stands still.
    const std::int64_t looks = limit / pause + 1;
    for (std::int64_t look = 0;; ++look) {
        if (condition()) return true;
        if (look >= looks || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace testsupport
