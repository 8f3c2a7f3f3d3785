#include "tray/reconnect.h"

#include "tray/backoff.h"
#include "tray/tray.h"

namespace tray {

ReconnectScheduler::ReconnectScheduler(Tray& tray, std::int64_t index, TimerFacility& timers, UniformSource uniform,
                                       TaskGate& tasks)
    : tray(tray), index(index), timers(timers), uniform(std::move(uniform)), tasks(tasks) {}

ReconnectScheduler::~ReconnectScheduler() { Cancel(); }

std::optional<std::chrono::nanoseconds> ReconnectScheduler::Schedule() {
    std::unique_ptr<Timer> fired;  // destroyed after the lock is released
    std::lock_guard lock(mu);
    if (scheduled) return std::nullopt;
    const auto delay = nextDelay();
    fired = std::move(timer);
    timer = timers.start(delay, [this] { expire(); });
    scheduled = true;
    return delay;
}

void ReconnectScheduler::Cancel() {
    std::unique_ptr<Timer> stopped;  // destroyed after the lock is released
    std::lock_guard lock(mu);
    stopped = disarm();
}

void ReconnectScheduler::Reset() {
    std::unique_ptr<Timer> stopped;  // destroyed after the lock is released
    std::lock_guard lock(mu);
    attempts = 0;
    stopped = disarm();
}

bool ReconnectScheduler::ResetIfScheduled() {
    std::unique_ptr<Timer> stopped;  // destroyed after the lock is released
    std::lock_guard lock(mu);
    if (!scheduled) return false;
    attempts = 0;
    stopped = disarm();
    return true;
}

bool ReconnectScheduler::Scheduled() {
    std::lock_guard lock(mu);
    return scheduled;
}

std::chrono::nanoseconds ReconnectScheduler::nextDelay() {
    const auto delay = backoffDelay(attempts, uniform());
    ++attempts;
    return delay;
}

std::unique_ptr<Timer> ReconnectScheduler::disarm() {
    if (timer) timer->stop();
    scheduled = false;
    return std::move(timer);
}

void ReconnectScheduler::expire() {
    {
        std::lock_guard lock(mu);
        scheduled = false;
    }
    // The attempt runs as a task of the tray, not on the timer's thread, so
    // disarming never has to wait for a connect attempt.
    tasks.spawn([&tray = tray, index = index] { tray.connectServer(index); });
}

std::shared_ptr<ReconnectScheduler> NewReconnectScheduler(Tray& tray, std::int64_t index) {
    return std::make_shared<ReconnectScheduler>(tray, index, tray.timers(), tray.uniform(), tray.tasks());
}

}  // namespace tray
