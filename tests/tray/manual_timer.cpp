/*
 * Keeps a shared entry for each timer started and lets fire() run its expiry on the caller's
 * thread, so no real time passes.
 */
#include "manual_timer.h"

namespace tray::testing {

class ManualTimers::Handle final : public Timer {
public:
    Handle(ManualTimers& owner, std::shared_ptr<Entry> entry) : owner_(owner), entry_(std::move(entry)) {}
    ~Handle() override { stop(); }
    void stop() override {
        std::lock_guard lock(owner_.mutex_);
        // Only marks the entry, which stays in the list so that later timers keep their numbers;
        // an expiry that fire() has already copied still runs.
        entry_->stopped = true;
    }

private:
    // The handle locks the owner's mutex even when destroyed, so the owner must outlive it.
    ManualTimers& owner_;
    std::shared_ptr<Entry> entry_;
};

std::unique_ptr<Timer> ManualTimers::start(std::chrono::nanoseconds delay, std::function<void()> expiry) {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>(Entry{delay, std::move(expiry)});
    entries_.push_back(entry);
    return std::make_unique<Handle>(*this, entry);
}

std::size_t ManualTimers::started() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::chrono::nanoseconds ManualTimers::delay(std::size_t timer) const {
    std::lock_guard lock(mutex_);
    return entries_.at(timer)->delay;
}

std::size_t ManualTimers::armed() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& entry : entries_) count += (!entry->stopped && !entry->expired) ? 1 : 0;
    return count;
}

bool ManualTimers::fire(std::size_t timer) {
    std::function<void()> expiry;
    {
        std::lock_guard lock(mutex_);
        auto& entry = *entries_.at(timer);
        if (entry.stopped || entry.expired) return false;
        entry.expired = true;
        expiry = entry.expiry;
    }
    // Runs with the mutex released, since an expiry that starts or stops a timer locks it again.
    expiry();
    return true;
}

}  // namespace tray::testing
