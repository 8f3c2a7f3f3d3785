/*
 * Creates or opens a named mutex and reports whether this process made it.
 */
#include "app/startup.h"

namespace app {

common::Result<SingleInstance> acquireSingleInstance() {
    HANDLE handle = CreateMutexW(nullptr, FALSE, singleInstanceName);
    const DWORD error = GetLastError();
    if (handle == nullptr)
        return common::fail(common::wrap("single instance: create mutex: ", common::Error::system(long(error))));
    UniqueHandle guard(handle);
    // On this return the guard closes the second handle to the mutex.
    if (error == ERROR_ALREADY_EXISTS) return SingleInstance{};
    return SingleInstance{std::move(guard), true};
}

}  // namespace app
