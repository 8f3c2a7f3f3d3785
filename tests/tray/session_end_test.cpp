#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "config/store.h"
#include "logic_fixture.h"
#include "support/eventually.h"

// The end of the user's session closes the process-wide store for good, so
// this is the only test of its program.
namespace tray::testing {
namespace {

using namespace std::chrono_literals;
using SessionEndTest = TrayLogicTest;

TEST_F(SessionEndTest, WaitsForAStoreWriteUnderWayAndLetsNoOtherBegin) {
    std::unique_lock write(config::storeLock());
    std::atomic<bool> ended{false};
    std::jthread session([this, &ended] {
        tray->onSessionEnded();
        ended = true;
    });
    std::this_thread::sleep_for(300ms);  // room for an end that would not wait
    EXPECT_FALSE(ended.load());
    write.unlock();
    ASSERT_TRUE(testsupport::eventually([&] { return ended.load(); }, 10s));
    EXPECT_FALSE(config::storeLock().try_lock()) << "a later write could begin";
    EXPECT_TRUE(exitHasBegun());
}

}  // namespace
}  // namespace tray::testing
