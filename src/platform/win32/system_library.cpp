/*
 * Keeps a module handle from LoadLibraryExW until FreeLibrary and looks up exports in it; the name
 * is stored beside the handle to word errors. A null handle marks an object that was moved from,
 * and the destructor and move assignment both test for it, so that a handle which changed owners
 * is freed once.
 */
#include "platform/win32/system_library.h"

#include <utility>

#include "common/utf.h"

namespace platform {

common::Result<SystemLibrary> SystemLibrary::load(const std::wstring& name) {
    HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return common::fail(
            common::wrap("load " + common::narrow(name) + ": ", common::Error::system(long(GetLastError()))));
    }
    return SystemLibrary(module, name);
}

SystemLibrary::SystemLibrary(SystemLibrary&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), name_(std::move(other.name_)) {}

SystemLibrary& SystemLibrary::operator=(SystemLibrary&& other) noexcept {
    if (this != &other) {
        // The module held so far is released before its handle is overwritten, so function
        // pointers obtained from it must not be called after this.
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = std::exchange(other.module_, nullptr);
        name_ = std::move(other.name_);
    }
    return *this;
}

SystemLibrary::~SystemLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
}

common::Result<FARPROC> SystemLibrary::address(const char* name) const {
    FARPROC found = GetProcAddress(module_, name);
    if (found == nullptr) {
        return common::fail(
            common::wrap(common::narrow(name_) + ": find " + name + ": ", common::Error::system(long(GetLastError()))));
    }
    return found;
}

}  // namespace platform
