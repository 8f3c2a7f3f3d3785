#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace platform {

// Value types, numbered as the Windows registry numbers them. A stored value
// may carry any other number too; the store reads only the ones named here.
enum class ValueType : std::uint32_t {
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD, little-endian
    MultiString = 7,   // REG_MULTI_SZ
    Qword = 11,        // REG_QWORD, little-endian
};

// Access rights for opening a key, with the Windows bit values.
using KeyRights = std::uint32_t;
inline constexpr KeyRights keyQueryValue = 0x0001;  // KEY_QUERY_VALUE
inline constexpr KeyRights keySetValue = 0x0002;    // KEY_SET_VALUE

// Win32 error codes that callers of the registry test for.
inline constexpr long errorFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
inline constexpr long errorAccessDenied = 5;  // ERROR_ACCESS_DENIED

struct RegistryValue {
    ValueType type;
    std::vector<std::uint8_t> data;  // exactly the stored bytes
};

// An open key. Destroying it closes the handle. Failures are Win32 error
// codes carried by the error (isCode(error, errorFileNotFound) for a value
// that is not there).
class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // Needs keyQueryValue.
    virtual common::Result<RegistryValue> queryValue(std::string_view name) = 0;
    // Creates or replaces the value. Needs keySetValue.
    virtual common::Result<void> setValue(std::string_view name, ValueType type,
                                          std::span<const std::uint8_t> data) = 0;
    // Needs keySetValue.
    virtual common::Result<void> deleteValue(std::string_view name) = 0;
};

// The current user's hive. Key paths are relative to it, with backslashes
// ("Software\\Corvix\\Client"); names compare without regard to case.
class Registry {
public:
    virtual ~Registry() = default;

    // Opens a key that exists; a missing key fails with errorFileNotFound.
    virtual common::Result<std::unique_ptr<RegistryKey>> openCurrentUserKey(std::string_view path,
                                                                            KeyRights rights) = 0;
    // Opens the key, creating it and any missing parents first (non-volatile,
    // no class, default security).
    virtual common::Result<std::unique_ptr<RegistryKey>> createCurrentUserKey(std::string_view path,
                                                                              KeyRights rights) = 0;
};

}  // namespace platform
