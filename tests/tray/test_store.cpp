/*
 * Builds a configuration store over an in-memory registry and turns its error results into test
 * failures. The constructor picks the data protection by platform, then creates the store over
 * both.
 */
#include "test_store.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/dpapi.h"
#else
#include "platform/no_protection_stand_in.h"
#endif

namespace tray::testing {

TestStore::TestStore()
#ifdef _WIN32
    : protection_(std::make_unique<platform::DpapiProtection>())
#else
    : protection_(std::make_unique<platform::NoProtectionStandIn>())
#endif
{
    store_ = std::make_unique<config::ConfigStore>(registry_, *protection_);
}

TestStore::~TestStore() = default;

void TestStore::save(const std::vector<config::ServerConfig>& servers) {
    auto saved = store_->SaveServers(servers);
    // A fatal failure leaves only this helper; the calling test runs on unless it checks for one.
    ASSERT_TRUE(saved) << saved.error().text();
}

void TestStore::saveAutoEnable(bool enabled) {
    auto saved = store_->SaveAutoEnable(enabled);
    ASSERT_TRUE(saved) << saved.error().text();
}

std::vector<config::ServerConfig> TestStore::load() {
    auto loaded = store_->LoadServers();
    // Non-fatal, since ASSERT_TRUE cannot be used in a function that returns a value; after a
    // failure the caller gets an empty list.
    EXPECT_TRUE(loaded) << loaded.error().text();
    return loaded ? *loaded : std::vector<config::ServerConfig>{};
}

}  // namespace tray::testing
