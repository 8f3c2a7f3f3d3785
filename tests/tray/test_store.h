#pragma once

#include <memory>
#include <vector>

#include "config/store.h"
#include "platform/data_protection.h"
#include "platform/in_memory_registry.h"

namespace tray::testing {

// A configuration store of the test's own: an in-memory registry with this
// build's data protection.
class TestStore {
public:
    TestStore();
    ~TestStore();

    config::ConfigStore& store() { return *store_; }
    platform::InMemoryRegistry& registry() { return registry_; }

    void save(const std::vector<config::ServerConfig>& servers);
    void saveAutoEnable(bool enabled);
    std::vector<config::ServerConfig> load();

private:
    platform::InMemoryRegistry registry_;
    std::unique_ptr<platform::DataProtection> protection_;
    std::unique_ptr<config::ConfigStore> store_;
};

}  // namespace tray::testing
