/*
 * Checks how often eventually() looks and how long it waits, by counting calls of the condition:
 * one when it holds at once, as many as needed when it holds later, and a bounded number when it
 * never does.
 */
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <chrono>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

TEST(Eventually, AConditionThatHoldsIsLookedAtOnce) {
    int looks = 0;
    EXPECT_TRUE(eventually(
        [&] {
            ++looks;
            return true;
        },
        10s));
    EXPECT_EQ(looks, 1);
}

TEST(Eventually, LooksAgainUntilTheConditionHolds) {
    int looks = 0;
    EXPECT_TRUE(eventually([&] { return ++looks == 5; }, 10s, 1ms));
    EXPECT_EQ(looks, 5);
}

TEST(Eventually, GivesUpOnceTheLimitHasPassedAfterBoundedLooks) {
    int looks = 0;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(eventually(
        [&] {
            ++looks;
            return false;
        },
        50ms, 10ms));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);
    EXPECT_GE(looks, 2);
    // With these values eventually() computes 50 / 10 + 1 = 6 and gives up at the latest when its
    // index, counted from 0, reaches 6, which is the seventh look.
    EXPECT_LE(looks, 50 / 10 + 2);
}

}  // namespace
}  // namespace testsupport
