#include "store_backend.h"

#include <gtest/gtest.h>

#include "config/layout.h"
#include "platform/registry_values.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "common/utf.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/win32_registry.h"
#else
#include "platform/in_memory_registry.h"
#include "platform/no_protection_stand_in.h"
#endif

namespace config::storetest {

#ifdef _WIN32
namespace {

// Other test programs may run in the same Wine prefix at the same time, and
// the tunnel's known-hosts store keeps a sub-key under the store key. So for
// the whole run this process's HKEY_CURRENT_USER is mapped to a key of its own
// (RegOverridePredefKey): the store meets the real registry without sharing it.
class PrivateCurrentUser final : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &hive_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, hive_), ERROR_SUCCESS);
    }

    void TearDown() override {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(hive_);
        RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
        // The parent goes too, unless another run still has its hive there.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tarnovale test hives");
    }

private:
    const std::wstring root_ = L"Software\\Tarnovale test hives\\store-" + std::to_wstring(GetCurrentProcessId());
    HKEY hive_ = nullptr;
};

[[maybe_unused]] testing::Environment* const privateCurrentUser =
    testing::AddGlobalTestEnvironment(new PrivateCurrentUser);

}  // namespace
#endif

StoreBackend::StoreBackend() {
#ifdef _WIN32
    registry_ = std::make_unique<platform::Win32Registry>();
    protection_ = std::make_unique<platform::DpapiProtection>();
#else
    registry_ = std::make_unique<platform::InMemoryRegistry>();
    protection_ = std::make_unique<platform::NoProtectionStandIn>();
#endif
    store_ = std::make_unique<ConfigStore>(*registry_, *protection_);
    removeEverything();
}

StoreBackend::~StoreBackend() { removeEverything(); }

void StoreBackend::removeEverything() {
#ifdef _WIN32
    RegDeleteTreeW(HKEY_CURRENT_USER, common::widen(storeKeyPath).c_str());
    // The parent goes too, but only when nothing else lives in it.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Corvix");
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, common::widen(runKeyPath).c_str(), 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
        RegDeleteValueW(run, common::widen(runValue).c_str());
        RegCloseKey(run);
    }
#else
    // A fresh in-memory registry is already empty.
#endif
}

bool RawKey::exists() { return registry_.openCurrentUserKey(path_, platform::keyQueryValue).has_value(); }

std::optional<platform::RegistryValue> RawKey::value(std::string_view name) {
    auto key = registry_.openCurrentUserKey(path_, platform::keyQueryValue);
    if (!key) return std::nullopt;
    auto found = (**key).queryValue(name);
    if (!found) {
        EXPECT_TRUE(common::isCode(found.error(), platform::errorFileNotFound)) << found.error().text();
        return std::nullopt;
    }
    return *found;
}

std::optional<std::string> RawKey::text(std::string_view name) {
    auto found = value(name);
    if (!found || found->type != platform::ValueType::String) return std::nullopt;
    return platform::stringOf(*found);
}

std::optional<std::uint64_t> RawKey::dword(std::string_view name) {
    auto found = value(name);
    if (!found || found->type != platform::ValueType::Dword) return std::nullopt;
    return platform::integerOf(*found);
}

void RawKey::set(std::string_view name, platform::ValueType type, std::span<const std::uint8_t> data) {
    auto key = registry_.createCurrentUserKey(path_, platform::keySetValue);
    ASSERT_TRUE(key) << key.error().text();
    auto set = (**key).setValue(name, type, data);
    ASSERT_TRUE(set) << set.error().text();
}

void RawKey::setText(std::string_view name, std::string_view text, platform::ValueType type) {
    set(name, type, platform::encodeString(text));
}

void RawKey::setDword(std::string_view name, std::uint32_t number) {
    auto key = registry_.createCurrentUserKey(path_, platform::keySetValue);
    ASSERT_TRUE(key) << key.error().text();
    auto set = platform::setDwordValue(**key, name, number);
    ASSERT_TRUE(set) << set.error().text();
}

void RawKey::setQword(std::string_view name, std::uint64_t number) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    set(name, platform::ValueType::Qword, bytes);
}

void RawKey::remove(std::string_view name) {
    auto key = registry_.openCurrentUserKey(path_, platform::keySetValue);
    ASSERT_TRUE(key) << key.error().text();
    auto removed = (**key).deleteValue(name);
    ASSERT_TRUE(removed) << removed.error().text();
}

}  // namespace config::storetest
