#include "common/alarm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/eventually.h"

namespace common {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Alarm, RunsItsActionOnceTheTimeHasCome) {
    std::atomic<int> runs{0};
    Alarm alarm(Clock::now() + 20ms, [&] { ++runs; });
    EXPECT_TRUE(testsupport::eventually([&] { return runs == 1; }, 10s));
    EXPECT_FALSE(alarm.dismiss());
    EXPECT_EQ(runs, 1);
}

// A dismissal far from the time must not wait for it: were it to, this test
// would hang until the suite's time limit.
TEST(Alarm, DismissedBeforeTheTimeNeverRuns) {
    std::atomic<int> runs{0};
    {
        Alarm alarm(Clock::now() + 1h, [&] { ++runs; });
        EXPECT_TRUE(alarm.dismiss());
        EXPECT_TRUE(alarm.dismiss());  // a second dismissal says the same
    }
    {
        Alarm destroyedUnasked(Clock::now() + 1h, [&] { ++runs; });
    }
    EXPECT_EQ(runs, 0);
}

TEST(Alarm, DismissalWaitsForAnActionUnderWay) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    Alarm alarm(Clock::now(), [&] {
        started = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    ASSERT_TRUE(testsupport::eventually([&] { return started.load(); }, 10s, 1ms));
    EXPECT_FALSE(alarm.dismiss());
    EXPECT_TRUE(finished);
}

// Dismissals that meet the alarm's own wake-up, before, during and after it:
// each round ends, and the action ran exactly when the dismissal says it had
// begun.
TEST(Alarm, DismissalThatMeetsTheWakeUpEndsAndTellsTheTruth) {
    constexpr int rounds = 2000;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> runs{0};
        const auto delay = std::chrono::microseconds(round % 200);
        Alarm alarm(Clock::now() + delay, [&] { ++runs; });
        if (round % 2 == 1) std::this_thread::sleep_for(delay);
        const bool dismissedInTime = alarm.dismiss();
        ASSERT_EQ(runs, dismissedInTime ? 0 : 1) << "round " << round;
    }
}

}  // namespace
}  // namespace common
