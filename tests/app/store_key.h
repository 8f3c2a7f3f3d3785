#pragma once

#include <windows.h>

#include <string>

namespace apptest {

// The program's store, HKEY_CURRENT_USER\Software\Corvix\Client, as the
// tests set it up and read it back.
inline constexpr wchar_t storeKey[] = L"Software\\Corvix\\Client";

// Removes the store, even one a test left unreadable.
void clearStore();

class StoreKey {
public:
    StoreKey();
    ~StoreKey();
    StoreKey(const StoreKey&) = delete;
    StoreKey& operator=(const StoreKey&) = delete;

    void text(const std::string& name, const std::string& value);
    void number(const std::string& name, DWORD value);
    // The type of a stored value, or REG_NONE when it is not there.
    DWORD type(const std::string& name);
    std::string readText(const std::string& name);

private:
    HKEY key_ = nullptr;
};

}  // namespace apptest
