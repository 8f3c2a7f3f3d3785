#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "recording_tray_layer.h"
#include "test_store.h"
#include "tray/timer.h"
#include "tray/tray.h"

namespace tray {
namespace {

using namespace std::chrono_literals;

// A flag that one thread raises and another waits for, a bounded time.
class Signal {
public:
    void raise() {
        std::lock_guard lock(mutex_);
        // The flag stays raised, so a raise that comes before waitFor is not lost.
        raised_ = true;
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

TEST(RealTimers, ExpireOnceOnAThreadOfTheirOwn) {
    Signal expired;
    std::atomic<int> expiries{0};
    std::thread::id expiryThread;
    auto timer = realTimers().start(20ms, [&] {
        // A plain variable is enough: it is written before the signal is raised and read only
        // after the timer's thread has been joined.
        expiryThread = std::this_thread::get_id();
        ++expiries;
        expired.raise();
    });
    ASSERT_TRUE(expired.waitFor(10s));
    timer.reset();  // joins the timer's thread
    EXPECT_EQ(expiries.load(), 1);
    EXPECT_NE(expiryThread, std::this_thread::get_id());
}

TEST(RealTimers, AStoppedTimerNeverExpires) {
    std::atomic<int> expiries{0};
    auto timer = realTimers().start(50ms, [&] { ++expiries; });
    timer->stop();
    // Three times the 50ms delay, so a stop without effect would show up as a count of 1.
    std::this_thread::sleep_for(150ms);  // past the moment it would have expired
    timer.reset();
    EXPECT_EQ(expiries.load(), 0);
}

TEST(RealTimers, DestroyingAWaitingTimerDoesNotWaitForItsDelay) {
    // Were the wait a sleep, this would hang until the test's time limit.
    std::atomic<int> expiries{0};
    auto timer = realTimers().start(std::chrono::hours(1), [&] { ++expiries; });
    timer.reset();
    EXPECT_EQ(expiries.load(), 0);
}

TEST(RealTimers, ATrayWithAPendingReconnectEndsWithoutWaitingForIt) {
    testing::TestStore store;
    config::ServerConfig record;
    record.Server = "a.example";
    record.PrivateKey = "key";
    record.PublicKey = "ssh-rsa AAAA\n";
    store.save({record});
    testing::RecordingTrayLayer layer;
    TrayEnvironment environment;
    environment.store = &store.store();
    environment.startTunnel = [](const std::string&, const tunnel::Forwarding&,
                                 const std::string&) -> common::Result<std::shared_ptr<tunnel::Tunnel>> {
        return common::fail("tunnel: connect: ssh dial: connection refused");
    };
    auto tray = std::make_unique<Tray>(layer, std::move(environment));
    tray->connectServer(0);
    ASSERT_TRUE(tray->anyConnecting().reconnecting);  // ten seconds of real time ahead
    tray.reset();
}

}  // namespace
}  // namespace tray
