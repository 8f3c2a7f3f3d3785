#include "config/store_lock.h"

namespace config {

std::mutex& storeLock() {
    // Never destroyed: tasks that are still running when the process ends may
    // use the store until the very end.
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace config
