#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "config/layout.h"
#include "config/store.h"
#include "platform/data_protection.h"
#include "platform/registry_values.h"
#include "store_backend.h"
#include "test_keys.h"

namespace config::storetest {
namespace {

using platform::ValueType;

// The backend's own protection, counting the keys it is asked to unprotect.
class CountingProtection final : public platform::DataProtection {
public:
    explicit CountingProtection(platform::DataProtection& real) : real_(real) {}

    common::Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override {
        return real_.protect(plain);
    }
    common::Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> protectedBytes) override {
        ++unprotected;
        return real_.unprotect(protectedBytes);
    }

    int unprotected = 0;

private:
    platform::DataProtection& real_;
};

ServerConfig record(std::string host, bool keyed) {
    ServerConfig c;
    c.Server = std::move(host);
    if (keyed) {
        c.PrivateKey = std::string(testkeys::rsaPrivateKey);
        c.PublicKey = std::string(testkeys::rsaPublicKey);
    }
    return c;
}

// Bytes that no user's data protection made, as in a store copied from another machine.
const std::vector<std::uint8_t> foreignKey = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D, 0xDF, 0x01, 0x15};

// Counting must give what loading gives: each case is arranged twice on a
// fresh backend, counted on one and loaded on the other, since either may
// bring the store up to date. Where loading writes to the store, counting
// must have written the same values.
TEST(StoreCount, GivesTheLengthOfTheLoadAndUnprotectsNothingInAnUpToDateStore) {
    struct Case {
        const char* what;
        std::function<void(StoreBackend&, RawKey&)> arrange;
        bool unprotectsNothing;                     // counted without unprotecting a key
        std::vector<std::string> writtenByLoading;  // absent before, present after counting
    };
    const auto save = [](std::vector<ServerConfig> servers) {
        return [servers = std::move(servers)](StoreBackend& backend, RawKey&) {
            ASSERT_TRUE(backend.store().SaveServers(servers));
        };
    };
    const Case cases[] = {
        {"no store key", [](StoreBackend&, RawKey&) {}, true, {}},
        {"no count and no older layout",
         [](StoreBackend&, RawKey& config) { config.setText("Unrelated", "x"); },
         true,
         {}},
        {"count zero", [](StoreBackend&, RawKey& config) { config.setDword(serverCountValue, 0); }, true, {}},
        {"keyed, unkeyed and empty-host records",
         save({record("a.example", true), record("b.example", false), record("", true), record("", false),
               record("c.example", true)}),
         true,
         {}},
        {"a key that cannot be unprotected, public key kept",
         [](StoreBackend& backend, RawKey& config) {
             ASSERT_TRUE(backend.store().SaveServers({record("a.example", true), record("b.example", true)}));
             config.set("Server.1.PrivateKey", ValueType::Binary, foreignKey);
         },
         true,
         {}},
        {"a key that cannot be unprotected and no public key",
         [](StoreBackend& backend, RawKey& config) {
             ASSERT_TRUE(backend.store().SaveServers({record("a.example", false)}));
             config.set("Server.0.PrivateKey", ValueType::Binary, foreignKey);
         },
         false,
         {}},
        {"a plain key without its public key",
         [](StoreBackend&, RawKey& config) {
             config.setDword(serverCountValue, 1);
             config.setText("Server.0.Server", "a.example");
             config.setText("Server.0.PrivateKey", testkeys::rsaPrivateKey);
             config.setText("Server.0.TunnelType", "Forward");
         },
         false,
         {"Server.0.PublicKey"}},
        {"a plain key that does not parse",
         [](StoreBackend&, RawKey& config) {
             config.setDword(serverCountValue, 1);
             config.setText("Server.0.PrivateKey",
                            "-----BEGIN RSA PRIVATE KEY-----\nno\n-----END RSA PRIVATE KEY-----\n");
             config.setText("Server.0.TunnelType", "Forward");
         },
         false,
         {}},
        {"records without a tunnel type",
         [](StoreBackend& backend, RawKey& config) {
             ASSERT_TRUE(backend.store().SaveServers({record("a.example", true), record("b.example", true)}));
             config.remove("Server.1.TunnelType");
             config.setDword(serverCountValue, 3);
         },
         false,
         {"Server.1.TunnelType", "Server.2.TunnelType"}},
        {"a damaged count",
         [](StoreBackend&, RawKey& config) { config.setDword(serverCountValue, 0xFFFFFFFF); },
         false,
         {"Server.999.TunnelType"}},
        {"a count beyond the signed range",
         [](StoreBackend&, RawKey& config) { config.setQword(serverCountValue, 0xFFFFFFFFFFFFFFFF); },
         true,
         {}},
        {"the older single-server layout",
         [](StoreBackend&, RawKey& config) {
             config.setText("Server", "legacy.example");
             config.setText("PrivateKey", testkeys::rsaPrivateKey);
         },
         false,
         {std::string(serverCountValue), "Server.0.PublicKey", std::string(autoEnableValue)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        common::Result<int> counted = 0;
        int unprotected = 0;
        {
            StoreBackend backend;
            RawKey config(backend.registry(), storeKeyPath);
            ASSERT_NO_FATAL_FAILURE(c.arrange(backend, config));
            for (const std::string& name : c.writtenByLoading) ASSERT_FALSE(config.has(name)) << name;
            CountingProtection protection(backend.protection());
            ConfigStore store(backend.registry(), protection);
            counted = store.CountServers();
            unprotected = protection.unprotected;
            for (const std::string& name : c.writtenByLoading) EXPECT_TRUE(config.has(name)) << name;
        }
        StoreBackend backend;
        RawKey config(backend.registry(), storeKeyPath);
        ASSERT_NO_FATAL_FAILURE(c.arrange(backend, config));
        const auto loaded = backend.store().LoadServers();
        ASSERT_TRUE(loaded) << loaded.error().text();
        ASSERT_TRUE(counted) << counted.error().text();
        EXPECT_EQ(*counted, static_cast<int>(loaded->size()));
        if (c.unprotectsNothing) {
            EXPECT_EQ(unprotected, 0);
        }
    }
}

}  // namespace
}  // namespace config::storetest
