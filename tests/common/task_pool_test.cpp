#include "common/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/eventually.h"

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, WaitReturnsOnlyAfterEveryTaskEnded) {
    constexpr int tasks = 50;
    std::atomic<int> finished{0};
    TaskPool pool;
    for (int i = 0; i < tasks; ++i) {
        ASSERT_TRUE(pool.run([&finished, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
            ++finished;
        }));
    }
    pool.wait();
    EXPECT_EQ(finished, tasks);
}

TEST(TaskPool, WaitForReportsTasksStillRunning) {
    TaskPool pool;
    std::atomic<bool> release{false};
    ASSERT_TRUE(pool.run([&] { (void)testsupport::eventually([&] { return release.load(); }, 10s, 1ms); }));
    EXPECT_FALSE(pool.waitFor(30ms));
    release = true;
    EXPECT_TRUE(pool.waitFor(10s));
}

TEST(TaskPool, WaitOnAnEmptyPoolReturnsAtOnce) {
    TaskPool pool;
    pool.wait();
    EXPECT_TRUE(pool.waitFor(0ms));
}

TEST(TaskPool, ATaskAfterAnotherEndedRunsOnTheSameThread) {
    TaskPool pool(std::chrono::hours(1));
    std::thread::id first;
    std::thread::id second;
    ASSERT_TRUE(pool.run([&] { first = std::this_thread::get_id(); }));
    pool.wait();
    ASSERT_TRUE(pool.run([&] { second = std::this_thread::get_id(); }));
    pool.wait();
    EXPECT_EQ(first, second);
}

TEST(TaskPool, TasksStartedFromTasksAllRun) {
    // A forwarded connection's task starts the task of its other direction.
    std::atomic<int> finished{0};
    TaskPool pool(1ms);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.run([&] {
            ASSERT_TRUE(pool.run([&] { ++finished; }));
            ++finished;
        }));
    }
    pool.wait();
    EXPECT_EQ(finished, 40);
}

TEST(TaskPool, DestructionJoinsIdleThreadsWithoutWaitingOutTheirIdleLife) {
    // Repeated so that a thread still touching the pool after the destructor
    // has left shows up under the sanitizers; an idle life of an hour would
    // hang the test if the destructor waited it out.
    for (int round = 0; round < 200; ++round) {
        auto pool = std::make_unique<TaskPool>(std::chrono::hours(1));
        ASSERT_TRUE(pool->run([] {}));
        if (round % 2 == 0) pool->wait();
        pool.reset();
    }
}

TEST(TaskPool, ThreadsThatOutliveTheirIdleLifeAreJoinedAndReplaced) {
    TaskPool pool(1ms);
    std::atomic<int> finished{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.run([&] { ++finished; }));
        std::this_thread::sleep_for(3ms);
    }
    pool.wait();
    EXPECT_EQ(finished, 20);
}

}  // namespace
}  // namespace common
