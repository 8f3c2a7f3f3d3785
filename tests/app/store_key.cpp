/*
 * Sets up, reads back and removes the registry key that holds the store. A StoreKey creates the
 * key if it is absent and keeps one handle open for its lifetime; names and texts are widened for
 * the registry and narrowed again on reading.
 */
#include "store_key.h"

#include "common/utf.h"

namespace apptest {

void clearStore() {
    // A test may have left the key unreadable: open it to everyone first.
    HKEY key = nullptr;
    // An owner may rewrite the access list even when that list grants nothing, so asking for
    // WRITE_DAC alone works on a locked key.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, storeKey, 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR open;
        InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
        // A null list admits everyone, whereas an empty one admits nobody.
        SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
        RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &open);
        RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, storeKey);
    // This call refuses a key that still has subkeys, so the parent goes only when nothing else
    // lives under it.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Corvix");
}

StoreKey::StoreKey() {
    RegCreateKeyExW(HKEY_CURRENT_USER, storeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
}

StoreKey::~StoreKey() { RegCloseKey(key_); }

void StoreKey::text(const std::string& name, const std::string& value) {
    const std::wstring wide = common::widen(value);
    // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8.
    RegSetValueExW(key_, common::widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   DWORD((wide.size() + 1) * sizeof(wchar_t)));
}

void StoreKey::number(const std::string& name, DWORD value) {
    RegSetValueExW(key_, common::widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
}

DWORD StoreKey::type(const std::string& name) {
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key_, common::widen(name).c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) {
        return REG_NONE;
    }
    return type;
}

std::string StoreKey::readText(const std::string& name) {
    wchar_t value[512] = {};
    // One character is held back, so a value stored without a terminator still ends in the zeroed
    // buffer.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    RegQueryValueExW(key_, common::widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    return common::narrow(value);
}

}  // namespace apptest
