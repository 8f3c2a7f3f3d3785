#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "logic_fixture.h"
#include "tray/icon.h"

// What the connection manager decides without a single tunnel coming up:
// every start here fails, so no network is needed.
namespace tray::testing {
namespace {

using namespace std::chrono_literals;
using ConnectionLogicTest = TrayLogicTest;

TEST_F(ConnectionLogicTest, NoStoredServersShowGrayAndNoneOfNone) {
    tray->updateStatus();
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/0 connected");
    EXPECT_EQ(layer.lastIcon(), generateIcon(grayColor));
}

TEST_F(ConnectionLogicTest, AnUnreadableListCountsAsNoServers) {
    store.save({server("first.example")});
    store.registry().failOperation(platform::RegistryOperation::Open, "Software\\Corvix\\Client", 5);
    tray->updateStatus();
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/0 connected");
    EXPECT_EQ(layer.lastIcon(), generateIcon(grayColor));
}

TEST_F(ConnectionLogicTest, StoredServersWithNoneConnectedShowRed) {
    store.save({server("a.example"), server("b.example"), server("c.example", false)});
    tray->updateStatus();
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/3 connected");
    EXPECT_EQ(layer.lastIcon(), generateIcon(redColor));
}

TEST_F(ConnectionLogicTest, IndicesWithoutAKeyOrOutsideTheListAreIgnored) {
    store.save({server("keyless.example", false)});
    for (std::int64_t index : {-1, 0, 1, 7}) tray->connectServer(index);
    EXPECT_TRUE(startedHosts().empty());
    EXPECT_EQ(timers.started(), 0u);
    EXPECT_EQ(layer.updates(), 0);
}

TEST_F(ConnectionLogicTest, NothingIsStartedOnceExitBegan) {
    store.save({server("a.example")});
    tray->stopped.store(1);
    tray->connectServer(0);
    tray->restartAllServers();
    EXPECT_TRUE(startedHosts().empty());
}

TEST_F(ConnectionLogicTest, AKeyOfNoUseIsClearedAndNotRetried) {
    const std::string failures[] = {
        "tunnel: connect: ssh dial: ssh: unable to authenticate, attempted methods [none publickey], no supported methods remain",
        "tunnel: connect: ssh dial: parse key: no PEM block",
    };
    for (const std::string& text : failures) {
        SCOPED_TRACE(text);
        failure = text;
        store.save({server("a.example"), server("b.example")});
        tray->connectServer(1);
        const auto stored = store.load();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[1].PrivateKey, "");
        EXPECT_EQ(stored[1].PublicKey, "ssh-rsa AAAA b.example\n");
        EXPECT_EQ(stored[0].PrivateKey, "private key of a.example");
        EXPECT_EQ(timers.started(), 0u);
        EXPECT_FALSE(tray->reconnecting(1));
        EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/2 connected");
    }
}

TEST_F(ConnectionLogicTest, AnyOtherFailureKeepsTheKeyAndArmsOneReconnect) {
    failure = "tunnel: connect: ssh dial: known hosts: the host key of a.example has changed";
    store.save({server("a.example")});
    tray->connectServer(0);
    EXPECT_EQ(store.load()[0].PrivateKey, "private key of a.example");
    ASSERT_EQ(timers.started(), 1u);
    EXPECT_GE(timers.delay(0), 9s);
    EXPECT_LT(timers.delay(0), 11s);
    EXPECT_TRUE(tray->reconnecting(0));
    EXPECT_TRUE(tray->anyConnecting().reconnecting);
    EXPECT_FALSE(tray->anyConnecting().connecting);
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/1 connected");

    tray->disconnectServer(0);
    EXPECT_EQ(timers.armed(), 0u);
    EXPECT_FALSE(tray->reconnecting(0));
}

TEST_F(ConnectionLogicTest, BulkOperationsStartOnlyServersWithAKey) {
    store.save({server("a.example"), server("keyless.example", false), server("c.example")});
    struct Case {
        const char* name;
        void (Tray::*operation)();
        bool autoEnable;
        std::size_t starts;
    };
    const Case cases[] = {
        {"connect all", &Tray::connectAllServers, false, 2},
        {"restart all", &Tray::restartAllServers, false, 2},
        {"auto start, enabled", &Tray::startAutoServers, true, 2},
        {"reload, enabled", &Tray::reloadServers, true, 2},
        {"auto start, disabled", &Tray::startAutoServers, false, 0},
        {"reload, disabled", &Tray::reloadServers, false, 0},
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.saveAutoEnable(c.autoEnable);
        (tray.get()->*c.operation)();
        expected += c.starts;
        ASSERT_TRUE(waitForStarts(expected));
        std::this_thread::sleep_for(50ms);  // room for a start that should not come
        auto hosts = startedHosts();
        ASSERT_EQ(hosts.size(), expected);
        EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "keyless.example"), 0);
    }
}

TEST_F(ConnectionLogicTest, ReloadCancelsEveryPendingReconnect) {
    store.save({server("a.example"), server("b.example")});
    store.saveAutoEnable(false);
    tray->connectServer(0);
    tray->connectServer(1);
    ASSERT_EQ(timers.armed(), 2u);
    tray->reloadServers();
    EXPECT_EQ(timers.armed(), 0u);
    EXPECT_FALSE(tray->anyConnecting().reconnecting);
}

TEST_F(ConnectionLogicTest, DisconnectAllReachesEveryIndexWithOrWithoutAKey) {
    store.save({server("a.example"), server("keyless.example", false), server("c.example")});
    tray->disconnectAllServers();
    // Each disconnect creates the scheduler of its index and updates the status.
    EXPECT_EQ(layer.updates(), 3);
    for (std::int64_t index = 0; index < 3; ++index) EXPECT_FALSE(tray->reconnecting(index));
}

}  // namespace
}  // namespace tray::testing
