#include "config/store_lock.h"

#include "config/store.h"

namespace config {

std::mutex& storeLock() {
    // Never destroyed: tasks that are still running when the process ends may
    // use the store until the very end.
    static auto* lock = new std::mutex;
    return *lock;
}

void waitForStoreIdle() { std::lock_guard hold(storeLock()); }

void closeStoreForProcessEnd() {
    // Taken and never given back; the lock itself is never destroyed.
    storeLock().lock();
}

}  // namespace config
