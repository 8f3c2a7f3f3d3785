#include "tray/random_source.h"

#include <chrono>
#include <mutex>
#include <random>

namespace tray {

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

}  // namespace tray
