#include "app/startup.h"

#include <commctrl.h>

namespace app {

common::Result<SingleInstance> acquireSingleInstance() {
    HANDLE handle = CreateMutexW(nullptr, FALSE, singleInstanceName);
    const DWORD error = GetLastError();
    if (handle == nullptr)
        return common::fail(common::wrap("single instance: create mutex: ", common::Error::system(long(error))));
    UniqueHandle guard(handle);
    if (error == ERROR_ALREADY_EXISTS) return SingleInstance{};
    return SingleInstance{std::move(guard), true};
}

void initVisualStyles() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;  // 8
    controls.dwICC = 0xFF;              // ICC_WIN95_CLASSES
    InitCommonControlsEx(&controls);
}

}  // namespace app
