#include <gtest/gtest.h>
#include <signal.h>

#include "config/layout.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tray/icon.h"
#include "tray_fixture.h"

namespace tray::testing {
namespace {

using namespace std::chrono_literals;
using ConnectionTest = TrayTunnelTest;

TEST_F(ConnectionTest, TooltipAndIconCountTheConnectedServers) {
    ASSERT_NO_FATAL_FAILURE(startServers(3));
    store.saveAutoEnable(false);
    // The standard limit: on a busy machine a probe that answers late must
    // not drop a tunnel that a case counts.
    keepAliveTimeout = 5s;
    makeTray();
    struct Case {
        int reachable;  // the others point where nothing listens
        const char* tooltip;
        IconState state;
    };
    const Case cases[] = {
        {2, "Tarnovale - 2/3 connected", IconState::someConnected},
        {3, "Tarnovale - 3/3 connected", IconState::allConnected},
        {0, "Tarnovale - 0/3 connected", IconState::noneConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        std::vector<config::ServerConfig> records;
        for (int i = 0; i < 3; ++i) records.push_back(i < c.reachable ? recordFor(*servers[i]) : unreachableRecord());
        store.save(records);
        tray->reloadServers();  // forgets the previous case's tunnels
        const int begun = startsBegun();
        tray->connectAllServers();
        // Every attempt has begun and ended, so none is left over for the next case.
        ASSERT_TRUE(waitForStartsBegun(begun + 3));
        ASSERT_TRUE(waitForQuietStarts());
        ASSERT_TRUE(waitForStatus(c.reachable, 3));
        // Updates from several tasks may land in any order; one more shows the settled state.
        tray->updateStatus();
        EXPECT_EQ(layer.lastTooltip(), c.tooltip);
        EXPECT_EQ(layer.lastIcon(), generateIcon(c.state));
    }

    store.save({});
    tray->reloadServers();
    EXPECT_EQ(layer.lastTooltip(), "Tarnovale - 0/0 connected");
    EXPECT_EQ(layer.lastIcon(), generateIcon(IconState::noServers));
    EXPECT_EQ(tunnelsRunning(), 0u);
}

TEST_F(ConnectionTest, ARefusedKeyIsKeptButNotRetriedOnATimer) {
    ASSERT_NO_FATAL_FAILURE(startServers(1, {.authorizedKeys = "# no key is welcome here\n"}));
    const auto record = recordFor(*servers[0]);
    store.save({record});
    makeTray();
    tray->connectServer(0);
    const auto stored = store.load();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].PrivateKey, record.PrivateKey);
    EXPECT_EQ(stored[0].PublicKey, record.PublicKey);
    EXPECT_EQ(manualTimers.started(), 0u);
    EXPECT_EQ(startsBegun(), 1);

    // Asked for again, it is tried once more, and still not on a timer.
    tray->connectAllServers();
    EXPECT_TRUE(waitForStartsBegun(2));
    EXPECT_TRUE(waitForQuietStarts());
    EXPECT_EQ(startsBegun(), 2);
    EXPECT_EQ(manualTimers.started(), 0u);
    EXPECT_TRUE(startedTunnels().empty());
    EXPECT_EQ(store.load()[0].PrivateKey, record.PrivateKey);
}

// The private key as the registry holds it for record 0.
std::optional<platform::RegistryValue> storedKeyValue(TestStore& store) {
    auto key = store.registry().openCurrentUserKey(config::storeKeyPath, platform::keyQueryValue);
    if (!key) return std::nullopt;
    auto value = (*key)->queryValue(config::serverValue(0, config::privateKeyField));
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A key this program cannot read may still be the user's only copy of it:
// one with a passphrase opens elsewhere, one of a newer format is read by
// the tool that wrote it.
TEST_F(ConnectionTest, AStoredKeyThatCannotBeReadIsKeptAsStoredAndToldButNotRetried) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    using Command = std::vector<std::string>;
    const struct {
        const char* what;
        Command make;  // "KEY" stands for the file; none: `text` is the key
        std::string text;
        std::string reason;
    } cases[] = {
        {"OpenSSH format with a passphrase",
         {"ssh-keygen", "-q", "-t", "ed25519", "-N", "secret", "-f", "KEY"},
         "",
         "ssh: this private key is passphrase protected"},
        {"the older PEM layout with a passphrase",
         {"ssh-keygen", "-q", "-t", "ecdsa", "-m", "PEM", "-N", "secret", "-f", "KEY"},
         "",
         "ssh: this private key is passphrase protected"},
        {"encrypted PKCS #8",
         {"openssl", "genpkey", "-algorithm", "ED25519", "-aes-128-cbc", "-pass", "pass:secret", "-out", "KEY"},
         "",
         "ssh: unsupported key type \"ENCRYPTED PRIVATE KEY\""},
        {"a kind the OpenSSH format holds that this program does not read",
         {"ssh-keygen", "-q", "-t", "dsa", "-N", "", "-f", "KEY"},
         "",
         "ssh: unsupported openssh key type"},
        {"garbage", {}, "not a key at all\r\n", "ssh: no key found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        if (!c.make.empty()) {
            testsupport::TempDir dir;
            Command command = c.make;
            for (auto& word : command) {
                if (word == "KEY") word = (dir / "key").string();
            }
            auto made = testsupport::run(command);
            ASSERT_TRUE(made) << made.error().text();
            text = testsupport::readFile(dir / "key");
        }
        config::ServerConfig record = recordFor(*servers[0]);
        record.PrivateKey = text;
        store.save({record});
        const auto before = storedKeyValue(store);
        ASSERT_TRUE(before);
        makeTray();
        const std::size_t told = layer.notifications().size();

        for (int attempt = 0; attempt < 2; ++attempt) tray->connectServer(0);
        const auto after = storedKeyValue(store);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->type, before->type);
        EXPECT_EQ(after->data, before->data) << "the stored key was changed";
        ASSERT_EQ(store.load().size(), 1u);
        EXPECT_EQ(store.load()[0].PrivateKey, text);
        EXPECT_EQ(manualTimers.started(), 0u) << "retried on a timer";
        EXPECT_TRUE(startedTunnels().empty());

        const std::string logged = log();
        const std::string line = "no reconnect: the stored key could not be read: ";
        ASSERT_NE(logged.find(line), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.reason, logged.rfind(line)), std::string::npos) << logged;
        const auto notifications = layer.notifications();
        ASSERT_EQ(notifications.size(), told + 1) << "told once, not at every attempt";
        const std::string& shown = notifications.back().text;
        EXPECT_NE(shown.find(servers[0]->address() + ": the stored key could not be read: "), std::string::npos)
            << shown;
        EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
        EXPECT_NE(shown.find("paste a key"), std::string::npos) << shown;
        EXPECT_LT(shown.size(), 256u);
    }
}

TEST_F(ConnectionTest, AChangedHostKeyIsRetriedWithTheKeyKept) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    const auto record = recordFor(*servers[0]);
    store.save({record});
    makeTray();
    tray->connectServer(0);
    ASSERT_TRUE(waitForStatus(1, 1));
    tray->disconnectServer(0);

    auto restarted = servers[0]->restart(true);
    ASSERT_TRUE(restarted) << restarted.error().text();
    tray->connectServer(0);
    EXPECT_EQ(store.load()[0].PrivateKey, record.PrivateKey);
    EXPECT_EQ(manualTimers.armed(), 1u);
    EXPECT_TRUE(tray->anyConnecting().reconnecting);
    EXPECT_EQ(tray->status().connected, 0);
}

TEST_F(ConnectionTest, ConnectingAConnectedIndexChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(connectOneServer());
    ASSERT_TRUE(waitForQuietStarts());
    const int updates = layer.updates();
    tray->connectServer(0);
    EXPECT_EQ(startedTunnels().size(), 1u);
    EXPECT_EQ(tray->status().connected, 1);
    EXPECT_EQ(layer.updates(), updates);
}

TEST_F(ConnectionTest, AnErroredTunnelIsStoppedBeforeItsReplacementTakesTheSamePort) {
    ASSERT_NO_FATAL_FAILURE(connectOneServer());
    const auto sessions = servers[0]->sessionPids();
    ASSERT_FALSE(sessions.empty());
    for (pid_t pid : sessions) kill(pid, SIGSTOP);

    const auto first = startedTunnels().at(0);
    ASSERT_TRUE(testsupport::eventually([&] { return first->State() == tunnel::StateError; }, 10s)) << first->State();
    // The monitor saw the drop: the reconnect, and the minute after which it is notified.
    EXPECT_TRUE(testsupport::eventually([&] { return manualTimers.armed() >= 2; }, 10s));
    EXPECT_EQ(manualTimers.armed(), 2u);
    EXPECT_EQ(tunnelsRunning(), 1u);  // still recorded, not stopped, until replaced

    tray->connectServer(0);
    EXPECT_EQ(first->State(), tunnel::StateDisconnected);
    ASSERT_EQ(startedTunnels().size(), 2u);
    EXPECT_EQ(startedTunnels()[1]->State(), tunnel::StateConnected);
    EXPECT_EQ(tray->status().connected, 1);

    EXPECT_EQ(manualTimers.armed(), 0u);  // the successful start reset the back-off and ended the minute
    EXPECT_FALSE(tray->anyConnecting().reconnecting);
    for (pid_t pid : sessions) kill(pid, SIGCONT);
}

TEST_F(ConnectionTest, DeletingAServerLeavesTheOthersTunnelsUpUnderTheirNewIndices) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    const auto first = recordFor(*servers[0]);
    const auto last = recordFor(*servers[1]);
    store.save({first, unreachableRecord(), last});
    makeTray();
    tray->connectServer(0);
    tray->connectServer(2);
    ASSERT_TRUE(waitForStatus(2, 3));
    const int begun = startsBegun();

    store.save({first, last});
    tray->serverDeleted(1);
    ASSERT_TRUE(waitForStatus(2, 2));
    EXPECT_EQ(startsBegun(), begun);
    for (const auto& started : startedTunnels()) EXPECT_EQ(started->State(), tunnel::StateConnected);

    // The tunnel that moved down is followed there: its loss arms index 1.
    for (const pid_t session : servers[1]->sessionPids()) kill(session, SIGKILL);
    // The tray logs each reconnect it arms under the server's index.
    EXPECT_TRUE(testsupport::eventually([&] { return reconnectLogged(1, last.Server); }, 30s));
    EXPECT_TRUE(tray->anyConnecting().reconnecting);
    EXPECT_FALSE(reconnectLogged(0, first.Server));
}

}  // namespace
}  // namespace tray::testing
