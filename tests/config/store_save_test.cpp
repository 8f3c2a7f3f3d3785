#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/layout.h"
#include "config/store.h"
#include "platform/process_registry.h"
#include "platform/registry_values.h"
#include "store_backend.h"
#include "test_keys.h"

namespace config::storetest {
namespace {

using platform::ValueType;

constexpr std::array recordFields = {serverField,     privateKeyField, publicKeyField,  localPortField,
                                     remotePortField, remoteHostField, tunnelTypeField, autostartEnabledField};

ServerConfig serverNamed(std::string host) {
    ServerConfig c;
    c.Server = std::move(host);
    return c;
}

std::vector<ServerConfig> serversNamed(int count) {
    std::vector<ServerConfig> servers;
    for (int i = 0; i < count; ++i) servers.push_back(serverNamed("host" + std::to_string(i) + ".example"));
    return servers;
}

TEST_F(StoreTest, SavedRecordsLoadBackAndUseTheLayout) {
    ServerConfig keyed = serverNamed("h\xC3\xB6st.example");
    keyed.PrivateKey = std::string(testkeys::rsaPrivateKey);
    keyed.PublicKey = std::string(testkeys::rsaPublicKey);
    keyed.LocalPort = 1;
    keyed.RemotePort = 65535;
    keyed.TunnelType = "Reverse";
    const std::vector<ServerConfig> servers = {keyed, serverNamed("plain.example")};

    auto saved = store.SaveServers(servers);
    ASSERT_TRUE(saved) << saved.error().text();
    auto loaded = store.LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, servers);

    EXPECT_EQ(config.dword(serverCountValue), 2u);
    EXPECT_EQ(config.text("Server.0.Server"), "h\xC3\xB6st.example");
    EXPECT_EQ(config.text("Server.0.PublicKey"), testkeys::rsaPublicKey);
    EXPECT_EQ(config.dword("Server.0.LocalPort"), 1u);
    EXPECT_EQ(config.dword("Server.0.RemotePort"), 65535u);
    EXPECT_EQ(config.text("Server.0.TunnelType"), "Reverse");
    EXPECT_EQ(config.value("Server.0.PrivateKey")->type, ValueType::Binary);
    EXPECT_EQ(config.text("Server.1.PrivateKey"), "");
    EXPECT_EQ(config.text("Server.1.PublicKey"), "");
    EXPECT_FALSE(config.has("Server.0.AutostartEnabled"));
}

// A record that names no remote host stores no RemoteHost, so that it reads
// as before in any version; one that names a host carries it wherever the
// record goes.
TEST_F(StoreTest, ARemoteHostRoundTripsAndTravelsWithItsRecord) {
    ServerConfig database = serverNamed("a.example");
    database.RemoteHost = "db.internal";
    database.RemotePort = 5432;
    ServerConfig plain = serverNamed("b.example");
    ServerConfig ipv6 = serverNamed("c.example");
    ipv6.RemoteHost = "fd00::7";
    ipv6.RemotePort = 443;

    ASSERT_TRUE(store.SaveServers({database, plain, ipv6}));
    auto loaded = store.LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, (std::vector{database, plain, ipv6}));
    EXPECT_EQ(config.value("Server.0.RemoteHost")->type, ValueType::String);
    EXPECT_EQ(config.text("Server.0.RemoteHost"), "db.internal");
    EXPECT_EQ(config.dword("Server.0.RemotePort"), 5432u);
    EXPECT_FALSE(config.has("Server.1.RemoteHost"));
    EXPECT_EQ(config.text("Server.2.RemoteHost"), "fd00::7");

    // The first record deleted: the others move down with their hosts, and
    // the one that names none leaves no host behind at its new index.
    ASSERT_TRUE(store.SaveServers({plain, ipv6}));
    loaded = store.LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, (std::vector{plain, ipv6}));
    EXPECT_FALSE(config.has("Server.0.RemoteHost"));
    EXPECT_EQ(config.text("Server.1.RemoteHost"), "fd00::7");
    EXPECT_EQ(config.dword("Server.1.RemotePort"), 443u);
    EXPECT_FALSE(config.has("Server.2.RemoteHost"));
}

TEST_F(StoreTest, ARecordWithoutRemoteHostOrWithAnEmptyOneNamesNoHost) {
    config.setDword(serverCountValue, 2);
    for (int index : {0, 1}) {
        config.setText(serverValue(index, serverField), "a.example");
        config.setText(serverValue(index, tunnelTypeField), "Forward");
        config.setDword(serverValue(index, remotePortField), 8080);
    }
    config.setText(serverValue(1, remoteHostField), "");
    auto loaded = store.LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_EQ(loaded->size(), 2u);
    for (const ServerConfig& record : *loaded) {
        EXPECT_EQ(record.RemoteHost, "");
        EXPECT_EQ(record.RemotePort, 8080);
    }
}

TEST_F(StoreTest, ShrinkingSaveDeletesOnlyTheSurplusIndicesBelowTheOldCount) {
    ASSERT_TRUE(store.SaveServers(serversNamed(5)));
    config.setDword("Server.4.AutostartEnabled", 1);
    // Beyond the old count: not the save's to delete.
    config.setText("Server.5.Server", "stray.example");

    auto saved = store.SaveServers(serversNamed(3));
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(config.dword(serverCountValue), 3u);
    for (int index : {3, 4}) {
        for (std::string_view field : recordFields) {
            EXPECT_FALSE(config.has(serverValue(index, field))) << serverValue(index, field);
        }
    }
    EXPECT_EQ(config.text("Server.2.Server"), "host2.example");
    EXPECT_EQ(config.text("Server.5.Server"), "stray.example");
}

TEST_F(StoreTest, SavingAnEmptyListDeletesEveryRecord) {
    ASSERT_TRUE(store.SaveServers(serversNamed(2)));
    auto saved = store.SaveServers({});
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(config.dword(serverCountValue), 0u);
    for (int index : {0, 1}) {
        for (std::string_view field : recordFields) EXPECT_FALSE(config.has(serverValue(index, field)));
    }
    auto loaded = store.LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_TRUE(loaded->empty());
}

TEST_F(StoreTest, SaveDeletesNoFurtherThanTheBoundOfADamagedCount) {
    config.setDword(serverCountValue, 5000);
    config.setText(serverValue(maxServerCount - 1, serverField), "last.example");
    config.setText(serverValue(maxServerCount, serverField), "beyond.example");

    auto saved = store.SaveServers({});
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_FALSE(config.has(serverValue(maxServerCount - 1, serverField)));
    EXPECT_EQ(config.text(serverValue(maxServerCount, serverField)), "beyond.example");
    EXPECT_EQ(config.dword(serverCountValue), 0u);
}

TEST_F(StoreTest, RecordWithoutServerIsSavedWhateverValidateSays) {
    ServerConfig unfinished;
    unfinished.LocalPort = 0;
    auto saved = store.SaveServers({unfinished});
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(config.dword("Server.0.LocalPort"), 0u);
    EXPECT_EQ(config.dword(serverCountValue), 1u);
}

TEST_F(StoreTest, InvalidRecordStopsTheSaveBeforeAnyOfItIsWritten) {
    ASSERT_TRUE(store.SaveServers(serversNamed(3)));
    ServerConfig invalid = serverNamed("bad.example");
    invalid.LocalPort = 0;
    std::vector<ServerConfig> servers = {serverNamed("new0.example"), invalid};

    EXPECT_EQ(errorText(store.SaveServers(servers)), "config: LocalPort 0 out of range");
    // Records before it are written; the failing one, the count and the rest stay.
    EXPECT_EQ(config.text("Server.0.Server"), "new0.example");
    EXPECT_EQ(config.text("Server.1.Server"), "host1.example");
    EXPECT_EQ(config.dword("Server.1.LocalPort"), 1234u);
    EXPECT_EQ(config.text("Server.2.Server"), "host2.example");
    EXPECT_EQ(config.dword(serverCountValue), 3u);
}

TEST(ServerConfigValidate, ChecksServerThenLocalPortThenRemotePort) {
    struct Case {
        std::string server;
        std::int64_t localPort;
        std::int64_t remotePort;
        std::string error;
    };
    const Case cases[] = {
        {"a", 1, 65535, ""},
        {"a", 65535, 1, ""},
        {"a", 0, 1234, "config: LocalPort 0 out of range"},
        {"a", 65536, 1234, "config: LocalPort 65536 out of range"},
        {"a", -1, 1234, "config: LocalPort -1 out of range"},
        {"a", 1234, 0, "config: RemotePort 0 out of range"},
        {"a", 1234, 65536, "config: RemotePort 65536 out of range"},
        {"a", 1234, -80, "config: RemotePort -80 out of range"},
        {"a", 0, 0, "config: LocalPort 0 out of range"},
        {"", 0, 0, "config: Server is empty"},
    };
    for (const Case& c : cases) {
        ServerConfig record = serverNamed(c.server);
        record.LocalPort = c.localPort;
        record.RemotePort = c.remotePort;
        record.PrivateKey = "not looked at";
        record.TunnelType = "not looked at either";
        EXPECT_EQ(errorText(record.Validate()), c.error) << c.server << " " << c.localPort << " " << c.remotePort;
    }
}

TEST_F(StoreTest, ClearServerKeyEmptiesOnlyThePrivateKeyOfThatRecord) {
    std::vector<ServerConfig> servers = serversNamed(2);
    for (ServerConfig& c : servers) {
        c.PrivateKey = std::string(testkeys::rsaPrivateKey);
        c.PublicKey = std::string(testkeys::rsaPublicKey);
    }
    ASSERT_TRUE(store.SaveServers(servers));

    auto cleared = store.ClearServerKey(1, testkeys::rsaPrivateKey);
    ASSERT_TRUE(cleared) << cleared.error().text();
    EXPECT_EQ(config.value("Server.1.PrivateKey")->type, ValueType::String);
    EXPECT_EQ(config.text("Server.1.PrivateKey"), "");
    EXPECT_EQ(config.text("Server.1.PublicKey"), testkeys::rsaPublicKey);

    auto loaded = store.LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    servers[1].PrivateKey.clear();
    EXPECT_EQ(*loaded, servers);
}

// A clear is asked for with the key an attempt read and found of no use,
// and the attempt may take half a minute: meanwhile the record may be
// deleted, so that another moves into its index, or be given a new key.
// Then the key at the index is not the one that was read, and it stays.
TEST_F(StoreTest, ClearServerKeyClearsNothingOnceTheRecordNoLongerHoldsTheKeyRead) {
    const auto keyOf = [](int i) { return "key of host" + std::to_string(i); };
    const struct {
        const char* what;
        std::function<void(std::vector<ServerConfig>&)> meanwhile;
    } cases[] = {
        {"the record deleted, the next moved into its index",
         [](auto& servers) { servers.erase(servers.begin() + 1); }},
        {"a record before it deleted, its index now another's", [](auto& servers) { servers.erase(servers.begin()); }},
        {"the last record deleted, its index beyond the list", [](auto& servers) { servers.pop_back(); }},
        {"its key replaced", [](auto& servers) { servers[1].PrivateKey = std::string("a new key"); }},
        {"its key already cleared", [](auto& servers) { servers[1].PrivateKey.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ServerConfig> servers = serversNamed(2);
        for (int i = 0; i < 2; ++i) servers[std::size_t(i)].PrivateKey = keyOf(i);
        ASSERT_TRUE(store.SaveServers(servers));
        c.meanwhile(servers);
        ASSERT_TRUE(store.SaveServers(servers));

        auto cleared = store.ClearServerKey(1, keyOf(1));
        ASSERT_TRUE(cleared) << cleared.error().text();
        auto loaded = store.LoadServers();
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(*loaded, servers);
    }
}

TEST_F(StoreTest, ClearServerKeyOutsideTheListChangesNothing) {
    ServerConfig keyed = serverNamed("keyed.example");
    keyed.PrivateKey = std::string(testkeys::rsaPrivateKey);
    keyed.PublicKey = std::string(testkeys::rsaPublicKey);
    ASSERT_TRUE(store.SaveServers({keyed}));
    const auto before = config.value("Server.0.PrivateKey");

    for (int index : {1, -1}) {
        auto cleared = store.ClearServerKey(index, testkeys::rsaPrivateKey);
        EXPECT_TRUE(cleared) << cleared.error().text();
    }
    const auto after = config.value("Server.0.PrivateKey");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->type, before->type);
    EXPECT_EQ(after->data, before->data);
}

TEST_F(StoreTest, ClearServerKeyWithoutStoreIsNoError) {
    auto cleared = store.ClearServerKey(0, testkeys::rsaPrivateKey);
    EXPECT_TRUE(cleared) << cleared.error().text();
    EXPECT_FALSE(config.exists());
}

// Protected bytes of this user's data protection will not open, as a store
// copied from another user or machine holds them.
const std::vector<std::uint8_t> foreignKey = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D, 0xDF, 0x01, 0x15, 0xD1, 0x11};

// Three records, the middle one with a key this user cannot unprotect.
void storeWithUnreadableKeyInTheMiddle(ConfigStore& store, RawKey& config) {
    std::vector<ServerConfig> servers = {serverNamed("first.example"), serverNamed("copied.example"),
                                         serverNamed("third.example")};
    for (ServerConfig& c : servers) {
        c.PrivateKey = std::string(testkeys::rsaPrivateKey);
        c.PublicKey = std::string(testkeys::rsaPublicKey);
    }
    ASSERT_TRUE(store.SaveServers(servers));
    config.set("Server.1.PrivateKey", ValueType::Binary, foreignKey);
}

// The only copy of that key is the stored value: no save may replace it with
// an empty one, wherever the record moves in the list, until the record is
// given a new key.
TEST_F(StoreTest, UnreadableProtectedKeyIsKeptByEverySaveUntilANewKeyIsGiven) {
    using Change = std::function<common::Result<void>(std::vector<ServerConfig>&)>;
    const struct {
        const char* what;
        Change change;
        int keptAt;  // where the copied record and its stored key are afterwards
    } cases[] = {
        {"the list saved as loaded", [&](auto& servers) { return store.SaveServers(servers); }, 1},
        {"other fields changed",
         [&](auto& servers) {
             servers[1].Server = "renamed.example";
             servers[1].LocalPort = 4321;
             servers[1].TunnelType = "Reverse";
             servers[0].RemotePort = 2222;
             return store.SaveServers(servers);
         },
         1},
        {"the key of another record cleared", [&](auto&) { return store.ClearServerKey(2, testkeys::rsaPrivateKey); },
         1},
        // An empty key is never tried, so no clear can have read it; the
        // blob stays, as no new key has taken its place.
        {"its own key cleared", [&](auto&) { return store.ClearServerKey(1, ""); }, 1},
        {"a record before it deleted",
         [&](auto& servers) {
             servers.erase(servers.begin());
             return store.SaveServers(servers);
         },
         0},
        {"a record added after it",
         [&](auto& servers) {
             servers.push_back(serverNamed("added.example"));
             return store.SaveServers(servers);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        storeWithUnreadableKeyInTheMiddle(store, config);
        auto loaded = store.LoadServers();
        ASSERT_TRUE(loaded) << loaded.error().text();
        ASSERT_EQ(loaded->size(), 3u);
        EXPECT_EQ((*loaded)[1].PrivateKey, "");
        EXPECT_EQ((*loaded)[1].PublicKey, testkeys::rsaPublicKey);

        auto changed = c.change(*loaded);
        ASSERT_TRUE(changed) << changed.error().text();
        const std::string kept = serverValue(c.keptAt, privateKeyField);
        const auto stored = config.value(kept);
        ASSERT_TRUE(stored) << kept;
        EXPECT_EQ(stored->type, ValueType::Binary) << kept;
        EXPECT_EQ(stored->data, foreignKey) << kept;

        auto again = store.LoadServers();
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ((*again)[std::size_t(c.keptAt)].PrivateKey, "");
        EXPECT_EQ((*again)[std::size_t(c.keptAt)].PublicKey, testkeys::rsaPublicKey);
    }
}

TEST_F(StoreTest, UnreadableProtectedKeyIsReplacedByANewKey) {
    storeWithUnreadableKeyInTheMiddle(store, config);
    auto loaded = store.LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    (*loaded)[1].PrivateKey = std::string(testkeys::rsaPrivateKey);
    auto saved = store.SaveServers(*loaded);
    ASSERT_TRUE(saved) << saved.error().text();

    const auto stored = config.value("Server.1.PrivateKey");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, ValueType::Binary);
    EXPECT_NE(stored->data, foreignKey);
    auto again = store.LoadServers();
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ((*again)[1].PrivateKey, testkeys::rsaPrivateKey);

    // The new key is the record's key from now on: clearing it empties the value.
    ASSERT_TRUE(store.ClearServerKey(1, testkeys::rsaPrivateKey));
    EXPECT_EQ(config.text("Server.1.PrivateKey"), "");
}

TEST_F(StoreTest, ProcessWideStoreWorksOnTheProcessRegistry) {
    ASSERT_TRUE(SaveServers({serverNamed("process.example")}));
    RawKey shared(platform::processRegistry(), storeKeyPath);
    EXPECT_EQ(shared.text("Server.0.Server"), "process.example");
    ASSERT_TRUE(ClearServerKey(0, ""));
    auto loaded = LoadServers();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, std::vector<ServerConfig>{serverNamed("process.example")});
    ASSERT_TRUE(SaveServers({}));
}

}  // namespace
}  // namespace config::storetest
