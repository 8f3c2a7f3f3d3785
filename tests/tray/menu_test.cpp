#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/store.h"
#include "logic_fixture.h"
#include "support/eventually.h"
#ifdef __GLIBC__
#include "support/thread_state.h"
#endif
#include "tray/config_dialog.h"

// The tray's menu, its one-dialog rule and the orderly exit, driven through
// the recording layer's loop and click channels.
namespace tray::testing {
namespace {

using namespace std::chrono_literals;

// A configuration window whose show() lasts until the test closes it, and
// that remembers the tray it was shown by.
class HeldDialog final : public ConfigDialog {
public:
    void show(std::optional<std::int64_t>, WindowRequests& tray) override {
        std::unique_lock lock(mutex_);
        ++shown_;
        shownBy_ = &tray;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [this] { return closed_; });
        closed_ = false;
    }
    void focus(std::optional<std::int64_t>) override {
        std::lock_guard lock(mutex_);
        ++focused_;
        changed_.notify_all();
    }
    void refresh() override {}

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    bool waitFor(int shown, int focused) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return shown_ >= shown && focused_ >= focused; });
    }
    // Waits until a request beyond `shown` and `focused` came; true when it
    // was one to show a window, false when it was one to focus it (or none came).
    bool nextWasShow(int shown, int focused) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return shown_ > shown || focused_ > focused; });
        return shown_ > shown;
    }
    int shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    int focused() {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    WindowRequests* shownBy() {
        std::lock_guard lock(mutex_);
        return shownBy_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int shown_ = 0;
    int focused_ = 0;
    WindowRequests* shownBy_ = nullptr;
    bool closed_ = false;
};

class TrayMenuTest : public TrayLogicTest {
protected:
    TrayMenuTest() {
        configDialog = &dialog;
        makeTray();
    }
    ~TrayMenuTest() override {
        dialog.close();
        layer.endSession();  // ends a loop that no test step quit
        if (loop.joinable()) loop.join();
        tray.reset();  // waits for the tasks that may be inside the dialog
    }

    // Runs the tray loop and waits for the menu and the first status, which
    // the ready callback shows once the items are set.
    void start() {
        loop = std::thread([this] { tray->run(); });
        ASSERT_TRUE(layer.waitForItems(3, 5s));
        ASSERT_TRUE(waitForUpdates(1));
    }
    std::shared_ptr<MenuItem> item(std::size_t index) { return layer.items().at(index); }
    // A click reaches a listener only while it waits; offer until one takes it.
    static bool click(MenuItem& item) {
        return testsupport::eventually([&] { return item.clicks.offer(); }, 5s);
    }
    // Clicks `item` once more and then ends the tray: a listener takes a click
    // only once it is done with the one before, and the tray's end waits for
    // every task those clicks started. What they would have done is done then.
    void clickAgainAndEndTheTray(std::initializer_list<std::size_t> indexes) {
        for (const auto index : indexes) EXPECT_TRUE(click(*item(index)));
        tray.reset();
    }
    bool waitForQuit() {
        return testsupport::eventually([&] { return layer.quits() > 0; }, 5s);
    }
    // Whether an Open now opens a window, rather than bringing one the tray
    // takes for open to the front.
    bool openOpensAWindow() {
        const int shown = dialog.shown();
        const int focused = dialog.focused();
        return click(*item(0)) && dialog.nextWasShow(shown, focused);
    }

    HeldDialog dialog;
    std::thread loop;
};

TEST_F(TrayMenuTest, StartShowsTheMenuTheStatusAndConnectsKeyedServersWhenAutoEnabled) {
    store.save({server("a.example"), server("keyless.example", false), server("b.example")});
    store.saveAutoEnable(true);
    start();

    const auto items = layer.items();
    ASSERT_EQ(items.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"Open", "Open configuration dialog"},
        {"Restart", "Reconnect all saved tunnels"},
        {"Exit", "Disconnect and exit"},
    };
    for (std::size_t index = 0; index < items.size(); ++index) {
        EXPECT_EQ(items[index]->title, expected[index].first);
        EXPECT_EQ(items[index]->tooltip, expected[index].second);
    }
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/3 connected");
    ASSERT_TRUE(waitForStarts(2));
    auto hosts = startedHosts();
    std::sort(hosts.begin(), hosts.end());
    EXPECT_EQ(hosts, (std::vector<std::string>{"a.example", "b.example"}));

    // The tray listens on the very items the layer holds: each takes a click.
    for (const auto& added : items) EXPECT_TRUE(click(*added)) << added->title;
}

TEST_F(TrayMenuTest, NothingConnectsByItselfWhenAutoEnableIsOff) {
    store.save({server("a.example")});
    store.saveAutoEnable(false);
    start();
    ASSERT_TRUE(click(*item(1)));  // Restart: the one way in is the user's
    ASSERT_TRUE(waitForStarts(1));
    EXPECT_EQ(startedHosts(), std::vector<std::string>{"a.example"});
}

TEST_F(TrayMenuTest, ExitQuitsOnceAndLaterClicksDoNothing) {
    store.save({server("a.example")});
    store.saveAutoEnable(false);
    start();
    ASSERT_TRUE(click(*item(2)));
    ASSERT_TRUE(waitForQuit());
    loop.join();
    EXPECT_TRUE(exitHasBegun());

    // The listeners are still there, but every action finds the exit begun.
    tray->onExitClicked();
    EXPECT_TRUE(click(*item(1)));
    EXPECT_TRUE(click(*item(0)));
    clickAgainAndEndTheTray({1, 0});
    EXPECT_EQ(layer.quits(), 1);
    EXPECT_TRUE(startedHosts().empty());
    EXPECT_EQ(dialog.shown(), 0);
}

TEST_F(TrayMenuTest, ACloseRequestExitsAsExitDoes) {
    start();
    ASSERT_TRUE(layer.requestClose());
    ASSERT_TRUE(waitForQuit());
    loop.join();
    EXPECT_TRUE(exitHasBegun());
    EXPECT_EQ(layer.quits(), 1);
}

TEST_F(TrayMenuTest, AfterTheSessionEndedExitAndRestartDoNothing) {
    store.save({server("a.example")});
    store.saveAutoEnable(false);
    start();
    ASSERT_TRUE(layer.endSession());
    loop.join();
    EXPECT_TRUE(exitHasBegun());
    EXPECT_TRUE(click(*item(2)));
    EXPECT_TRUE(click(*item(1)));
    clickAgainAndEndTheTray({2, 1});
    EXPECT_EQ(layer.quits(), 0);
    EXPECT_TRUE(startedHosts().empty());
}

TEST_F(TrayMenuTest, OpenWhileADialogIsOpenBringsItToTheFrontInstead) {
    start();
    ASSERT_TRUE(click(*item(0)));
    ASSERT_TRUE(dialog.waitFor(1, 0));
    EXPECT_EQ(dialog.shownBy(), tray.get()) << "the window asks another tray";
    ASSERT_TRUE(click(*item(0)));
    ASSERT_TRUE(click(*item(0)));
    ASSERT_TRUE(dialog.waitFor(1, 2));
    EXPECT_EQ(dialog.shown(), 1);

    // Once it is closed, an Open opens a window again; one that comes before
    // the tray has let go of the closed window only brings it to the front.
    dialog.close();
    ASSERT_TRUE(testsupport::eventually([&] { return openOpensAWindow(); }, 5s));
    EXPECT_TRUE(dialog.waitFor(2, 2));
}

// The exit is called as the close request calls it, from a thread of the
// test's own, for the test to see where it waits.
TEST_F(TrayMenuTest, ExitWaitsForAStoreOperationUnderWayBeforeTheLoopQuits) {
    start();
    std::unique_lock storeOperation(config::storeLock());
    std::atomic<bool> exitReturned{false};
#ifdef __GLIBC__
    std::atomic<pid_t> exitThread{0};
#endif
    std::thread exiting([&] {
#ifdef __GLIBC__
        exitThread = testsupport::kernelThreadId();
#endif
        tray->onExitClicked();
        exitReturned = true;
    });
#ifdef __GLIBC__
    // glibc keeps a mutex's futex word at the start of its handle.
    const void* storeLockWord = config::storeLock().native_handle();
    EXPECT_TRUE(testsupport::eventually([&] { return testsupport::isWaitingOnFutex(exitThread, storeLockWord); }, 10s))
        << "the exit never waited for the store";
#endif
    // Where a thread's wait cannot be read, this only catches an exit that
    // quits at once.
    EXPECT_FALSE(exitReturned);
    EXPECT_EQ(layer.quits(), 0);
    storeOperation.unlock();
    exiting.join();
    EXPECT_TRUE(waitForQuit());
}

}  // namespace
}  // namespace tray::testing
