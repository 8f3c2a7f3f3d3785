#pragma once

#include <mutex>

namespace config {

// The one lock of the process that serialises the operations on the store key.
std::mutex& storeLock();

}  // namespace config
