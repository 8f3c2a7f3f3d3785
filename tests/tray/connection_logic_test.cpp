#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/log.h"
#include "logic_fixture.h"
#include "platform/registry_values.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tray/icon.h"

// What the connection manager decides without a single tunnel coming up:
// every start here fails, so no network is needed.
namespace tray::testing {
namespace {

using namespace std::chrono_literals;
using ConnectionLogicTest = TrayLogicTest;

// Start failures as a real start reports them, with the codes their layers set.
common::Error refusedKey() {
    return common::wrap("tunnel: connect: ssh dial: ",
                        common::Error::withCode("ssh: unable to authenticate, attempted methods [none publickey], "
                                                "no supported methods remain",
                                                common::ErrorCode::authenticationRefused));
}

common::Error unparsableKey() {
    return common::wrap("tunnel: connect: ssh dial: parse key: ",
                        common::Error::withCode("no PEM block", common::ErrorCode::unparsableKey));
}

TEST_F(ConnectionLogicTest, NoStoredServersShowGrayAndNoneOfNone) {
    tray->updateStatus();
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/0 connected");
    EXPECT_EQ(layer.lastIcon(), generateIcon(IconState::noServers));
}

TEST_F(ConnectionLogicTest, AnUnreadableListCountsAsNoServers) {
    store.save({server("first.example")});
    store.registry().failOperation(platform::RegistryOperation::Open, "Software\\Corvix\\Client", 5);
    tray->updateStatus();
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/0 connected");
    EXPECT_EQ(layer.lastIcon(), generateIcon(IconState::noServers));
}

TEST_F(ConnectionLogicTest, StoredServersWithNoneConnectedShowRed) {
    store.save({server("a.example"), server("b.example"), server("c.example", false)});
    tray->updateStatus();
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/3 connected");
    EXPECT_EQ(layer.lastIcon(), generateIcon(IconState::noneConnected));
}

TEST_F(ConnectionLogicTest, AStatusReadBeforeAChangeIsNeverShownAfterTheChangesOwn) {
    store.save({server("a.example")});
    // One update reads "0/1" and is held before it shows it.
    layer.holdNextTooltip();
    std::thread stale([this] { tray->updateStatus(); });
    ASSERT_TRUE(layer.waitUntilTooltipHeld(10s));
    // Meanwhile the list empties and the change's own update follows.
    store.save({});
    std::atomic<bool> freshDone{false};
    std::thread fresh([&] {
        tray->updateStatus();
        freshDone = true;
    });
    // Given the time to finish first, as it could when nothing orders the two.
    (void)testsupport::eventually([&] { return freshDone.load(); }, 200ms);
    layer.releaseTooltip();
    stale.join();
    fresh.join();
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/0 connected");
    EXPECT_EQ(layer.lastIcon(), generateIcon(IconState::noServers));
}

// Each record's type, ports and remote host reach its tunnel as stored.
TEST_F(ConnectionLogicTest, ATunnelForwardsWhatItsRecordSays) {
    auto database = server("a.example");
    database.LocalPort = 15432;
    database.RemoteHost = "db.internal";
    database.RemotePort = 5432;
    auto reverse = server("b.example");
    reverse.TunnelType = "Reverse";
    reverse.RemotePort = 2222;
    auto dynamic = server("c.example");
    dynamic.TunnelType = "Dynamic";
    dynamic.LocalPort = 1080;
    store.save({database, reverse, dynamic});
    for (std::int64_t index : {0, 1, 2}) {
        tray->connectServer(index);
        ASSERT_TRUE(waitForStarts(std::size_t(index) + 1));
    }
    const auto started = startedForwardings();
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].direction, tunnel::TunnelDirection::forward);
    EXPECT_EQ(started[0].localPort, 15432);
    EXPECT_EQ(started[0].remoteHost, "db.internal");
    EXPECT_EQ(started[0].remotePort, 5432);
    EXPECT_EQ(started[1].direction, tunnel::TunnelDirection::reverse);
    EXPECT_EQ(started[1].remoteHost, "");
    EXPECT_EQ(started[1].remotePort, 2222);
    EXPECT_EQ(started[2].direction, tunnel::TunnelDirection::dynamic);
    EXPECT_EQ(started[2].localPort, 1080);
}

TEST_F(ConnectionLogicTest, IndicesWithoutAKeyOrAServerOrOutsideTheListAreIgnored) {
    // A new record has a generated key and no server yet: dialling it would
    // reach port 22 of this very machine.
    store.save({server("keyless.example", false), server("")});
    for (std::int64_t index : {-1, 0, 1, 2, 7}) tray->connectServer(index);
    EXPECT_TRUE(startedHosts().empty());
    EXPECT_EQ(timers.started(), 0u);
    EXPECT_EQ(layer.updates(), 0);
    EXPECT_EQ(store.load()[1].PrivateKey, "private key of ");
}

// The registry holds any 32-bit number where a port belongs; one out of
// range is never cut down to another port (65616 would be 80).
TEST_F(ConnectionLogicTest, AStoredPortOutOfRangeStartsNothing) {
    const struct {
        const char* value;
        std::uint32_t number;
    } cases[] = {{"Server.0.LocalPort", 65616}, {"Server.0.RemotePort", 65616}, {"Server.0.LocalPort", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + std::to_string(c.number));
        store.save({server("a.example")});
        auto key = store.registry().createCurrentUserKey("Software\\Corvix\\Client", platform::keySetValue);
        ASSERT_TRUE(key) << key.error().text();
        ASSERT_TRUE(platform::setDwordValue(**key, c.value, c.number));
        tray->connectServer(0);
        EXPECT_TRUE(startedHosts().empty());
        EXPECT_EQ(timers.started(), 0u);
    }
}

// Stored by hand or by an older version: the box's rules never saw it.
TEST_F(ConnectionLogicTest, AStoredServerThatDoesNotParseStartsNothingAndTheLogSaysWhy) {
    const testsupport::TempDir dir;
    common::setProcessLog(dir / "tarnovale.log");
    store.save({server("a.example")});
    auto key = store.registry().createCurrentUserKey("Software\\Corvix\\Client", platform::keySetValue);
    ASSERT_TRUE(key) << key.error().text();
    ASSERT_TRUE(platform::setStringValue(**key, "Server.0.Server", "alice@a.example:70000"));
    tray->connectServer(0);
    EXPECT_TRUE(startedHosts().empty());
    EXPECT_EQ(timers.started(), 0u);
    EXPECT_NE(testsupport::readFile(dir / "tarnovale.log")
                  .find("[0 alice@a.example:70000] not connected: Server \"alice@a.example:70000\" has the port "
                        "\"70000\", which is not a number from 1 to 65535."),
              std::string::npos);
}

TEST_F(ConnectionLogicTest, NothingIsStartedOnceExitBegan) {
    store.save({server("a.example")});
    tray->onExiting();
    tray->connectServer(0);
    tray->restartAllServers();
    EXPECT_TRUE(startedHosts().empty());
}

// The key exists nowhere else: the server may accept a refused one later
// (authorized_keys not yet installed, a home directory's permissions), and
// one this program cannot read may open elsewhere (it has a passphrase, or
// a newer format).
TEST_F(ConnectionLogicTest, AKeyOfNoUseIsKeptAndNotRetried) {
    for (const common::Error& c : {refusedKey(), unparsableKey()}) {
        SCOPED_TRACE(c.text());
        failure = c;
        store.save({server("a.example"), server("b.example")});
        tray->connectServer(1);
        const auto stored = store.load();
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[1].PrivateKey, "private key of b.example");
        EXPECT_EQ(stored[1].PublicKey, "ssh-rsa AAAA b.example\n");
        EXPECT_EQ(stored[0].PrivateKey, "private key of a.example");
        EXPECT_EQ(timers.started(), 0u);
        EXPECT_FALSE(tray->anyConnecting().reconnecting);
        EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/2 connected");
    }
}

TEST_F(ConnectionLogicTest, AnyOtherFailureKeepsTheKeyAndArmsOneReconnect) {
    failure = common::Error("tunnel: connect: ssh dial: known hosts: the host key of a.example has changed");
    store.save({server("a.example")});
    tray->connectServer(0);
    EXPECT_EQ(store.load()[0].PrivateKey, "private key of a.example");
    ASSERT_EQ(timers.started(), 1u);
    EXPECT_GE(timers.delay(0), 9s);
    EXPECT_LT(timers.delay(0), 11s);
    EXPECT_EQ(timers.armed(), 1u);  // the one server's reconnect
    EXPECT_TRUE(tray->anyConnecting().reconnecting);
    EXPECT_FALSE(tray->anyConnecting().connecting);
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/1 connected");

    tray->disconnectServer(0);
    EXPECT_EQ(timers.armed(), 0u);
    EXPECT_FALSE(tray->anyConnecting().reconnecting);
}

TEST_F(ConnectionLogicTest, BulkOperationsStartOnlyServersWithAKeyAndAServer) {
    store.save({server("a.example"), server("keyless.example", false), server("c.example"), server("")});
    struct Case {
        const char* name;
        std::function<void(Tray&)> operation;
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
        c.operation(*tray);
        expected += c.starts;
        ASSERT_TRUE(waitForStarts(expected));
        std::this_thread::sleep_for(50ms);  // room for a start that should not come
        auto hosts = startedHosts();
        ASSERT_EQ(hosts.size(), expected);
        EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "keyless.example"), 0);
        EXPECT_EQ(std::count(hosts.begin(), hosts.end(), ""), 0);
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

TEST_F(ConnectionLogicTest, DisconnectAllCancelsEveryPendingReconnect) {
    store.save({server("a.example"), server("keyless.example", false), server("c.example")});
    tray->connectServer(0);
    tray->connectServer(2);
    ASSERT_EQ(timers.armed(), 2u);
    tray->disconnectAllServers();
    EXPECT_EQ(timers.armed(), 0u);
    EXPECT_FALSE(tray->anyConnecting().reconnecting) << "a server is still waiting for its reconnect";
}

// A start may take half a minute; meanwhile the user may disconnect the
// server, or delete it so that the next one moves into its index, or exit.
// What the start brings back then belongs to nobody: its tunnel is stopped,
// and no reconnect or key clearing reaches the index's new occupant.
TEST_F(ConnectionLogicTest, AStartOutlivedByItsIndexTouchesNothingThere) {
    struct Interruption {
        const char* name;
        std::function<void()> act;
    };
    const Interruption interruptions[] = {
        {"disconnect", [this] { tray->disconnectServer(1); }},
        {"delete and reload",
         [this] {
             store.save({server("a.example"), server("c.example")});
             tray->reloadServers();
         }},
        {"exit", [this] { tray->onExitClicked(); }},
    };
    const std::optional<common::Error> outcomes[] = {
        std::nullopt,  // a tunnel comes up
        common::Error("tunnel: connect: ssh dial: connection refused"),
        unparsableKey(),
    };
    std::size_t starts = 0;
    for (const Interruption& interruption : interruptions) {
        for (const std::optional<common::Error>& outcome : outcomes) {
            SCOPED_TRACE(std::string(interruption.name) + ", start outcome: " + (outcome ? outcome->text() : "up"));
            makeTray();
            store.save({server("a.example"), server("b.example"), server("c.example")});
            store.saveAutoEnable(false);
            failure = outcome;
            holdStarts();
            std::jthread attempt([this] { tray->connectServer(1); });
            ASSERT_TRUE(waitForStarts(++starts));
            interruption.act();
            releaseStarts();
            attempt.join();

            EXPECT_EQ(tunnelsRunning(), 0u);
            EXPECT_EQ(timers.armed(), 0u);
            for (const auto& record : store.load()) EXPECT_EQ(record.PrivateKey, "private key of " + record.Server);
            if (!outcome) {
                ASSERT_FALSE(startedTunnels().empty());
                EXPECT_TRUE(startedTunnels().back()->StateChannel().closed()) << "the late tunnel was not stopped";
            }
        }
    }
}

}  // namespace
}  // namespace tray::testing
