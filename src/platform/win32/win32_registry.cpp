/*
 * Reads, writes and deletes values of current-user registry keys, handing failures back as a
 * Result. Win32Registry opens or creates a key and gives the handle to a Win32Key, which closes it
 * when destroyed. Names and paths arrive as narrow strings and are widened just before the wide
 * Windows functions are called.
 */
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include <limits>
#include <string>

#include "common/utf.h"

namespace platform {

// The constants of the portable header go to Windows by plain cast, without a translation table,
// so a value that differed has to stop the build here.
static_assert(keyQueryValue == KEY_QUERY_VALUE && keySetValue == KEY_SET_VALUE);
static_assert(errorFileNotFound == ERROR_FILE_NOT_FOUND && errorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(static_cast<DWORD>(ValueType::String) == REG_SZ &&
              static_cast<DWORD>(ValueType::ExpandString) == REG_EXPAND_SZ &&
              static_cast<DWORD>(ValueType::Binary) == REG_BINARY &&
              static_cast<DWORD>(ValueType::Dword) == REG_DWORD &&
              static_cast<DWORD>(ValueType::MultiString) == REG_MULTI_SZ &&
              static_cast<DWORD>(ValueType::Qword) == REG_QWORD);

namespace {

// Registry functions return their error code directly instead of leaving it for GetLastError, so
// the status itself must be passed in.
common::Error registryError(LSTATUS status) { return common::Error::system(status); }

// Sole owner of an open HKEY. Copying is deleted because two copies would close the same handle
// twice.
class Win32Key final : public RegistryKey {
public:
    explicit Win32Key(HKEY key) : key_(key) {}
    ~Win32Key() override { RegCloseKey(key_); }
    Win32Key(const Win32Key&) = delete;
    Win32Key& operator=(const Win32Key&) = delete;

    common::Result<RegistryValue> queryValue(std::string_view name) override {
        const std::wstring wideName = common::widen(name);
        // The value may grow between asking for its size and reading it; a few
        // rounds settle that.
        for (int round = 0; round < 4; ++round) {
            // Set afresh in each round, because the size is both input and output of the second
            // call.
            DWORD type = 0;
            DWORD size = 0;
            LSTATUS status = RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, nullptr, &size);
            if (status != ERROR_SUCCESS) return common::fail(registryError(status));
            std::vector<std::uint8_t> data(size);
            status =
                RegQueryValueExW(key_, wideName.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
            // Say the first call reported 10 bytes and the value then grew to 14: the read fails
            // with ERROR_MORE_DATA, and the next round asks for the size again.
            if (status == ERROR_MORE_DATA) continue;
            if (status != ERROR_SUCCESS) return common::fail(registryError(status));
            // The value may also have shrunk in between. The second call leaves the number of
            // bytes it wrote in size, so the unused tail is cut off.
            data.resize(size);
            return RegistryValue{static_cast<ValueType>(type), std::move(data)};
        }
        return common::fail(registryError(ERROR_MORE_DATA));
    }

    common::Result<void> setValue(std::string_view name, ValueType type, std::span<const std::uint8_t> data) override {
        // Windows takes the length as a 32-bit DWORD. Without this check the cast below would cut
        // 4 GiB plus 1 byte down to a length of 1.
        if (data.size() > std::numeric_limits<DWORD>::max())
            return common::fail(registryError(ERROR_INVALID_PARAMETER));
        const std::wstring wideName = common::widen(name);
        const LSTATUS status = RegSetValueExW(key_, wideName.c_str(), 0, static_cast<DWORD>(type), data.data(),
                                              static_cast<DWORD>(data.size()));
        if (status != ERROR_SUCCESS) return common::fail(registryError(status));
        return {};
    }

    common::Result<void> deleteValue(std::string_view name) override {
        const std::wstring wideName = common::widen(name);
        const LSTATUS status = RegDeleteValueW(key_, wideName.c_str());
        if (status != ERROR_SUCCESS) return common::fail(registryError(status));
        return {};
    }

private:
    HKEY key_;
};

}  // namespace

common::Result<std::unique_ptr<RegistryKey>> Win32Registry::openCurrentUserKey(std::string_view path,
                                                                               KeyRights rights) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, common::widen(path).c_str(), 0, rights, &key);
    if (status != ERROR_SUCCESS) return common::fail(registryError(status));
    // Reached only with a handle that was really opened, so the destructor of Win32Key has a valid
    // key to close.
    return std::make_unique<Win32Key>(key);
}

common::Result<std::unique_ptr<RegistryKey>> Win32Registry::createCurrentUserKey(std::string_view path,
                                                                                 KeyRights rights) {
    HKEY key = nullptr;
    // Opens the key when it exists already and creates it otherwise. The last argument is null, so
    // the caller is not told which of the two happened.
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, common::widen(path).c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, rights, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return common::fail(registryError(status));
    return std::make_unique<Win32Key>(key);
}

}  // namespace platform
