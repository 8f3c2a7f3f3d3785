// When the next attempt after a failure is made: the back-off, its random
// spread and the scheduler that arms a timer for it.
#include "tray/reconnect.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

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

namespace {

struct SharedGenerator {
    SharedGenerator() {
        // random_device alone may be deterministic on some runtimes; the
        // clock makes two processes differ even then.
        std::random_device device;
        const auto now = std::uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        std::seed_seq seed{device(), device(), device(), device(), std::uint32_t(now), std::uint32_t(now >> 32)};
        engine.seed(seed);
    }

    std::mutex mutex;
    std::mt19937_64 engine;
};

}  // namespace

double processUniform() {
    static SharedGenerator generator;
    std::lock_guard lock(generator.mutex);
    // The top 53 bits as a fraction: exactly representable and never 1.
    return double(generator.engine() >> 11) * 0x1.0p-53;
}

ReconnectScheduler::ReconnectScheduler(TimerFacility& timers, UniformSource uniform, Attempt attempt)
    : timers_(timers), uniform_(std::move(uniform)), attempt_(std::move(attempt)) {}

ReconnectScheduler::~ReconnectScheduler() { cancel(); }

std::optional<std::chrono::nanoseconds> ReconnectScheduler::schedule() {
    std::unique_ptr<Timer> fired;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (scheduled_) return std::nullopt;
    const auto delay = nextDelay();
    fired = std::move(timer_);
    timer_ = timers_.start(delay, [this] { expire(); });
    scheduled_ = true;
    return delay;
}

void ReconnectScheduler::cancel() {
    std::unique_ptr<Timer> stopped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    stopped = disarm();
}

void ReconnectScheduler::reset() {
    std::unique_ptr<Timer> stopped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    attempts_ = 0;
    stopped = disarm();
}

bool ReconnectScheduler::resetIfScheduled() {
    std::unique_ptr<Timer> stopped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (!scheduled_) return false;
    attempts_ = 0;
    stopped = disarm();
    return true;
}

bool ReconnectScheduler::scheduled() {
    std::lock_guard lock(mutex_);
    return scheduled_;
}

std::chrono::nanoseconds ReconnectScheduler::nextDelay() {
    const auto delay = backoffDelay(attempts_, uniform_());
    ++attempts_;
    return delay;
}

std::unique_ptr<Timer> ReconnectScheduler::disarm() {
    if (timer_) timer_->stop();
    scheduled_ = false;
    return std::move(timer_);
}

void ReconnectScheduler::expire() {
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
    }
    attempt_(weak_from_this());
}

}  // namespace tray
