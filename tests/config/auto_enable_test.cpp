#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/layout.h"
#include "config/store.h"
#include "platform/executable_path.h"
#include "platform/registry_values.h"
#include "store_backend.h"

namespace config::storetest {
namespace {

using platform::ValueType;

TEST_F(StoreTest, AutoEnableWithoutStoreKeyIsOffAndCreatesNothing) {
    auto enabled = store.LoadAutoEnable();
    ASSERT_TRUE(enabled) << enabled.error().text();
    EXPECT_FALSE(*enabled);
    EXPECT_FALSE(config.exists());
}

// The preference as stored, or derived from the older per-server flags when
// it never was.
TEST(AutoEnable, StoredValueOrMigrationFromServerFlags) {
    struct Case {
        const char* what;
        std::function<void(RawKey&)> arrange;
        bool enabled;
        std::optional<std::uint64_t> storedAfter;  // REG_DWORD "AutoEnable" afterwards
    };
    const auto flaggedServers = [](RawKey& config) {
        config.setDword(serverCountValue, 2);
        config.setDword("Server.0.AutostartEnabled", 0);
        config.setDword("Server.1.AutostartEnabled", 1);
    };
    const Case cases[] = {
        {"stored off beats flags",
         [&](RawKey& config) {
             flaggedServers(config);
             config.setDword(autoEnableValue, 0);
         },
         false, 0},
        {"any non-zero number is on", [](RawKey& config) { config.setDword(autoEnableValue, 7); }, true, 7},
        {"QWORD", [](RawKey& config) { config.setQword(autoEnableValue, 1); }, true, std::nullopt},
        {"absent, one server flagged", flaggedServers, true, 1},
        {"absent, no server flagged",
         [](RawKey& config) {
             config.setDword(serverCountValue, 2);
             config.setDword("Server.1.AutostartEnabled", 0);
         },
         false, std::nullopt},
        {"text counts as absent",
         [&](RawKey& config) {
             flaggedServers(config);
             config.setText(autoEnableValue, "0");
         },
         true, 1},
        {"legacy layout with its flag",
         [](RawKey& config) {
             config.setText("Server", "legacy.example");
             config.setDword("AutostartEnabled", 1);
         },
         true, 1},
        {"legacy layout without its flag", [](RawKey& config) { config.setText("Server", "legacy.example"); }, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreBackend backend;
        RawKey config(backend.registry(), storeKeyPath);
        c.arrange(config);

        auto enabled = backend.store().LoadAutoEnable();
        ASSERT_TRUE(enabled) << enabled.error().text();
        EXPECT_EQ(*enabled, c.enabled);
        EXPECT_EQ(config.dword(autoEnableValue), c.storedAfter);
    }
}

TEST_F(StoreTest, LegacyLayoutIsIndexedAfterTheFirstAutoEnableLoad) {
    config.setText("Server", "legacy.example");
    config.setDword("AutostartEnabled", 1);
    auto enabled = store.LoadAutoEnable();
    ASSERT_TRUE(enabled) << enabled.error().text();
    EXPECT_TRUE(*enabled);
    EXPECT_EQ(config.dword(serverCountValue), 1u);
    EXPECT_EQ(config.text("Server.0.Server"), "legacy.example");
}

TEST_F(StoreTest, SaveAutoEnableCreatesTheKeyAndWritesADword) {
    for (bool enabled : {true, false}) {
        auto saved = store.SaveAutoEnable(enabled);
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(config.dword(autoEnableValue), enabled ? 1u : 0u);
        auto loaded = store.LoadAutoEnable();
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(*loaded, enabled);
    }
}

TEST_F(StoreTest, RunEntryHoldsTheQuotedPathOfThisProgram) {
    auto executable = platform::executableFileName();
    ASSERT_TRUE(executable) << executable.error().text();
    auto path = platform::fullPath(*executable);
    ASSERT_TRUE(path) << path.error().text();

    // Removing an entry that is not there succeeds.
    auto removed = store.setAutostartRunKey(false);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_FALSE(run.has(runValue));

    for (int round = 0; round < 2; ++round) {
        auto written = store.setAutostartRunKey(true);
        ASSERT_TRUE(written) << written.error().text();
        EXPECT_EQ(run.text(runValue), "\"" + *path + "\"");
    }

    removed = store.setAutostartRunKey(false);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_FALSE(run.has(runValue));
}

}  // namespace
}  // namespace config::storetest
