#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "logic_fixture.h"
#include "support/eventually.h"

namespace tray::testing {
namespace {

using namespace std::chrono_literals;

constexpr double almostOne = 0x1.fffffffffffffp-1;  // the largest draw below 1

struct DelayRange {
    std::chrono::nanoseconds atLeast;
    std::chrono::nanoseconds below;
};

// The delay handed out for each attempt before a Reset, from the first on.
const DelayRange expectedDelays[] = {
    {9s, 11s}, {18s, 22s}, {36s, 44s}, {72s, 88s}, {144s, 176s}, {270s, 330s}, {270s, 330s}, {270s, 330s},
};

// The back-off of the tray's reconnects, seen through its timers and starts,
// and on a scheduler of the test's own over the same timers and draws.
class ReconnectSchedulerTest : public TrayLogicTest {
protected:
    std::shared_ptr<ReconnectScheduler> makeScheduler() {
        return std::make_shared<ReconnectScheduler>(timers, draws(), [](std::weak_ptr<ReconnectScheduler>) {});
    }
};

void expectWithin(std::chrono::nanoseconds delay, const DelayRange& range) {
    EXPECT_GE(delay, range.atLeast);
    EXPECT_LT(delay, range.below);
}

TEST_F(ReconnectSchedulerTest, DelaysDoubleUpToTheCapAndStaySpreadByATenth) {
    // The extremes of the jitter, alternately, for every attempt.
    for (int i = 0; i < 8; ++i) uniforms.push_back(i % 2 == 0 ? 0.0 : almostOne);
    // Every start fails: the first one arms the first delay, and the attempt
    // of each expiry the next.
    store.save({server("a.example")});
    tray->connectServer(0);
    for (std::size_t attempt = 0; attempt < std::size(expectedDelays); ++attempt) {
        ASSERT_TRUE(testsupport::eventually([&] { return timers.started() >= attempt + 1; }, 10s));
        ASSERT_EQ(timers.started(), attempt + 1);
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        expectWithin(timers.delay(attempt), expectedDelays[attempt]);
        ASSERT_TRUE(timers.fire(attempt));
    }
    EXPECT_EQ(timers.delay(0), 9s);  // the lower bound is reached exactly
}

TEST_F(ReconnectSchedulerTest, ScheduleWhilePendingChangesNothing) {
    auto scheduler = makeScheduler();
    scheduler->schedule();
    scheduler->schedule();
    EXPECT_EQ(timers.started(), 1u);
    EXPECT_TRUE(scheduler->scheduled());
    ASSERT_TRUE(timers.fire(0));
    scheduler->schedule();
    ASSERT_EQ(timers.started(), 2u);
    expectWithin(timers.delay(1), expectedDelays[1]);  // the second call was not counted
}

TEST_F(ReconnectSchedulerTest, CancelKeepsTheBackOffAndResetStartsItAgain) {
    auto scheduler = makeScheduler();
    scheduler->cancel();  // never scheduled: nothing to change
    scheduler->schedule();
    scheduler->cancel();
    EXPECT_FALSE(scheduler->scheduled());
    EXPECT_EQ(timers.armed(), 0u);
    EXPECT_FALSE(timers.fire(0));

    scheduler->schedule();
    expectWithin(timers.delay(1), expectedDelays[1]);
    scheduler->reset();
    EXPECT_FALSE(scheduler->scheduled());
    EXPECT_EQ(timers.armed(), 0u);

    scheduler->schedule();
    expectWithin(timers.delay(2), expectedDelays[0]);
}

// The scheduler on its own, with no tray: what an expiry hands its attempt
// callback, and that a disarmed or replaced timer hands it nothing.
TEST(ReconnectSchedulerAlone, EachExpiryHandsItsOwnSchedulerToTheAttemptOnceAndADisarmedOneNothing) {
    ManualTimers timers;
    std::vector<std::shared_ptr<ReconnectScheduler>> due;
    const auto scheduler = std::make_shared<ReconnectScheduler>(
        timers, [] { return 0.5; },
        [&due](std::weak_ptr<ReconnectScheduler> expired) { due.push_back(expired.lock()); });

    ASSERT_TRUE(scheduler->schedule());
    ASSERT_TRUE(timers.fire(0));
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0], scheduler);
    EXPECT_FALSE(scheduler->scheduled());
    EXPECT_FALSE(timers.fire(0)) << "a timer expires once";

    ASSERT_TRUE(scheduler->schedule());
    scheduler->cancel();
    EXPECT_FALSE(timers.fire(1));
    ASSERT_TRUE(scheduler->schedule());
    scheduler->reset();
    EXPECT_FALSE(timers.fire(2));
    ASSERT_TRUE(scheduler->schedule());
    EXPECT_TRUE(scheduler->resetIfScheduled());
    EXPECT_FALSE(scheduler->resetIfScheduled()) << "nothing was pending any more";
    EXPECT_FALSE(timers.fire(3));
    EXPECT_EQ(due.size(), 1u);
}

TEST_F(ReconnectSchedulerTest, ExpiryConnectsItsIndexAndIsNoLongerPendingOnceBegun) {
    store.save({server("first.example"), server("second.example")});
    tray->connectServer(1);  // fails and arms the first delay
    ASSERT_EQ(timers.started(), 1u);
    ASSERT_EQ(startedHosts().size(), 1u);
    holdStarts();
    ASSERT_TRUE(timers.fire(0));
    ASSERT_TRUE(waitForStarts(2));
    EXPECT_FALSE(tray->anyConnecting().reconnecting);  // while the attempt is still under way
    EXPECT_EQ(startedHosts().back(), "second.example");

    releaseStarts();  // the attempt fails and arms the next, doubled delay
    ASSERT_TRUE(testsupport::eventually([&] { return timers.started() >= 2; }, 10s));
    ASSERT_EQ(timers.started(), 2u);
    expectWithin(timers.delay(1), expectedDelays[1]);
    EXPECT_TRUE(tray->anyConnecting().reconnecting);
}

TEST_F(ReconnectSchedulerTest, ExpiryAfterExitBeganConnectsNothing) {
    store.save({server("first.example")});
    tray->connectServer(0);  // fails and arms a reconnect
    ASSERT_EQ(timers.armed(), 1u);
    const std::size_t starts = startedHosts().size();
    tray->onExiting();
    ASSERT_TRUE(timers.fire(0));
    tray.reset();  // waits for the attempt the expiry handed over
    EXPECT_EQ(startedHosts().size(), starts);
}

}  // namespace
}  // namespace tray::testing
