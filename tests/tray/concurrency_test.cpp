#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tray_fixture.h"
#include "watchdog.h"

namespace tray::testing {
namespace {

using namespace std::chrono_literals;

// Real timers a thousand times faster, so that reconnects take part in the
// hammering: ten milliseconds for the first, at most about a third of a second.
class FastTimers final : public TimerFacility {
public:
    std::unique_ptr<Timer> start(std::chrono::nanoseconds delay, std::function<void()> expiry) override {
        return realTimers().start(delay / 1000, std::move(expiry));
    }
};

TEST_F(TrayTunnelTest, OperationsFromSeveralThreadsNeitherDeadlockNorLeaveTunnelsRunning) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    store.save({recordFor(*servers[0]), recordFor(*servers[1]), unreachableRecord(), recordFor(*servers[0])});
    store.saveAutoEnable(false);
    FastTimers timers;
    makeTray(timers);
    Watchdog watchdog(150s, "hammering the tray");

    std::atomic<bool> running{true};
    std::vector<std::thread> workers;
    for (unsigned worker = 0; worker < 4; ++worker) {
        workers.emplace_back([this, &running, worker] {
            std::mt19937 random(worker);
            for (int step = 0; step < 2000 && running.load(); ++step) {
                const std::int64_t index = std::int64_t(random() % 5);  // one beyond the list
                switch (random() % 8) {
                    case 0: tray->connectServer(index); break;
                    case 1: tray->disconnectServer(index); break;
                    case 2: tray->connectAllServers(); break;
                    case 3: tray->disconnectAllServers(); break;
                    case 4: tray->restartAllServers(); break;
                    case 5: tray->reloadServers(); break;
                    case 6: (void)tray->anyConnecting(); break;
                    default: tray->updateStatus(); break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
            }
        });
    }
    std::this_thread::sleep_for(8s);
    running.store(false);
    for (auto& worker : workers) worker.join();

    // A start under way at a reload, or one that fails after it, may begin a
    // new round of retries; reload until one is followed by no start at all.
    bool settled = false;
    for (int round = 0; round < 20 && !settled; ++round) {
        ASSERT_TRUE(waitForQuietStarts(10s));
        const int begun = startsBegun();
        tray->reloadServers();
        settled = waitForQuietStarts(3s) && startsBegun() == begun;
    }
    ASSERT_TRUE(settled);
    EXPECT_EQ(tunnelsRunning(), 0u);
    EXPECT_EQ(tray->status().connected, 0);
    EXPECT_FALSE(tray->anyConnecting().reconnecting);
    const auto tunnels = startedTunnels();
    EXPECT_FALSE(tunnels.empty());
    for (const auto& started : tunnels) EXPECT_EQ(started->State(), tunnel::StateDisconnected);
}

}  // namespace
}  // namespace tray::testing
