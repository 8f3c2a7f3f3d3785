#pragma once

#include <windows.h>

#include <string>

#include "common/error.h"

namespace platform {

// A DLL of the system's that is not among the KnownDLLs, loaded from System32
// alone. Windows looks for such a DLL beside the program first when the
// import table names it or when it is loaded by bare name, and the program
// often runs from a folder anyone can write to (Downloads): a DLL of that
// name dropped there would run as us. Freed when the owner goes.
class SystemLibrary {
public:
    // "load <name>: " and the system's error when System32 has no such DLL.
    static common::Result<SystemLibrary> load(const std::wstring& name);

    SystemLibrary(SystemLibrary&& other) noexcept;
    SystemLibrary& operator=(SystemLibrary&& other) noexcept;
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;
    ~SystemLibrary();

    // The exported function `name`, typed as the header declares it (pass
    // decltype(&Function)); "<library>: find <name>: " and the system's
    // error when the DLL does not export it.
    template <typename FunctionPointer>
    common::Result<FunctionPointer> function(const char* name) const {
        auto found = address(name);
        if (!found) return common::fail(found.error());
        // Through the one function type that converts to any other without
        // a warning; the caller's type says what the export really is.
        return reinterpret_cast<FunctionPointer>(reinterpret_cast<void (*)()>(*found));
    }

private:
    SystemLibrary(HMODULE module, std::wstring name) : module_(module), name_(std::move(name)) {}
    common::Result<FARPROC> address(const char* name) const;

    HMODULE module_ = nullptr;
    std::wstring name_;
};

}  // namespace platform
