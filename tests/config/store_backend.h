#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/layout.h"
#include "config/store.h"
#include "platform/registry.h"

namespace config::storetest {

// The store over the most real registry this build has: the Windows registry
// and DPAPI (under Wine, with this process's HKEY_CURRENT_USER mapped to a key
// of its own), or the in-memory registry with the no-protection stand-in
// natively. The store key and the Run entry are removed when the backend is
// made and again when it goes, so every test starts from "nothing configured"
// and leaves nothing behind.
class StoreBackend {
public:
    StoreBackend();
    ~StoreBackend();
    StoreBackend(const StoreBackend&) = delete;
    StoreBackend& operator=(const StoreBackend&) = delete;

    platform::Registry& registry() { return *registry_; }
    platform::DataProtection& protection() { return *protection_; }
    ConfigStore& store() { return *store_; }

private:
    void removeEverything();

    std::unique_ptr<platform::Registry> registry_;
    std::unique_ptr<platform::DataProtection> protection_;
    std::unique_ptr<ConfigStore> store_;
};

// Raw access to the values of one key, for arranging and checking the layout
// without going through the store.
class RawKey {
public:
    RawKey(platform::Registry& registry, std::string_view path) : registry_(registry), path_(path) {}

    bool exists();
    std::optional<platform::RegistryValue> value(std::string_view name);
    std::optional<std::string> text(std::string_view name);     // REG_SZ only
    std::optional<std::uint64_t> dword(std::string_view name);  // REG_DWORD only
    bool has(std::string_view name) { return value(name).has_value(); }

    void set(std::string_view name, platform::ValueType type, std::span<const std::uint8_t> data);
    void setText(std::string_view name, std::string_view text, platform::ValueType type = platform::ValueType::String);
    void setDword(std::string_view name, std::uint32_t number);
    void setQword(std::string_view name, std::uint64_t number);
    void remove(std::string_view name);

private:
    platform::Registry& registry_;
    std::string path_;
};

// A test on a fresh backend, with raw views of the store key and the Run key.
class StoreTest : public testing::Test {
protected:
    StoreBackend backend;
    ConfigStore& store = backend.store();
    RawKey config{backend.registry(), storeKeyPath};
    RawKey run{backend.registry(), runKeyPath};
};

// The full error text of a failed result, "" for a success.
template <typename T>
std::string errorText(const common::Result<T>& result) {
    return result ? std::string() : result.error().text();
}

}  // namespace config::storetest
