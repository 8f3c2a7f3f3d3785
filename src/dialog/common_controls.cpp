/*
 * Finds InitCommonControlsEx in comctl32.dll at run time and calls it to register the tab control
 * class, turning a failure at any step into an error for the caller.
 */
#include "dialog/common_controls.h"

#include <windows.h>
#include <commctrl.h>

#include "platform/win32/system_library.h"

namespace dialog {

namespace {

common::Result<void> loadAndRegister() {
    // Never freed: a window of the DLL's classes may outlive any owner here.
    const auto* library = new common::Result<platform::SystemLibrary>(platform::SystemLibrary::load(L"comctl32.dll"));
    if (!*library) return common::fail(library->error());
    auto initialise = (*library)->function<decltype(&InitCommonControlsEx)>("InitCommonControlsEx");
    if (!initialise) return common::fail(initialise.error());
    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_TAB_CLASSES;
    if (!(*initialise)(&classes)) return common::fail(common::Error("InitCommonControlsEx failed"));
    return {};
}

}  // namespace

common::Result<void> loadCommonControls() {
    // Initialising a local static is thread-safe: threads arriving together wait while one runs
    // the load.
    static const common::Result<void> outcome = loadAndRegister();
    return outcome;
}

}  // namespace dialog
