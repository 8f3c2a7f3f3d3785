#include "common/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, WaitReturnsOnlyAfterEverySpawnedTaskEnded) {
    constexpr int tasks = 50;
    std::atomic<int> finished{0};
    TaskGroup group;
    for (int i = 0; i < tasks; ++i) {
        group.spawn([&finished, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
            ++finished;
        });
    }
    group.wait();
    EXPECT_EQ(finished, tasks);
}

TEST(TaskGroup, WaitForReportsTasksStillRunning) {
    TaskGroup group;
    std::atomic<bool> release{false};
    group.spawn([&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(group.waitFor(30ms));
    release = true;
    EXPECT_TRUE(group.waitFor(10s));
}

TEST(TaskGroup, AddAndDoneFromOtherThreads) {
    TaskGroup group;
    group.add(3);
    std::jthread a([&] { group.done(); });
    std::jthread b([&] { group.done(); group.done(); });
    EXPECT_TRUE(group.waitFor(10s));
}

TEST(TaskGroup, WaitOnAnEmptyGroupReturnsAtOnce) {
    TaskGroup group;
    group.wait();
    EXPECT_TRUE(group.waitFor(0ms));
}

TEST(TaskGroup, GroupCanBeDestroyedRightAfterWait) {
    // Repeated so that a done() still touching the group after the waiter has
    // left shows up under the sanitizers.
    for (int round = 0; round < 200; ++round) {
        auto group = std::make_unique<TaskGroup>();
        group->spawn([] {});
        group->wait();
        group.reset();
    }
}

}  // namespace
}  // namespace common
