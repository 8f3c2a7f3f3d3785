#pragma once

#include <windows.h>

#include <memory>

#include "common/error.h"

namespace app {

inline constexpr wchar_t singleInstanceName[] = L"Local\\Tarnovale.SingleInstance";

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The single-instance guard: the named mutex exists for as long as the first
// instance of the log-on session holds its handle. Only the name matters;
// the mutex is never owned or waited on.
struct SingleInstance {
    UniqueHandle instance;  // empty unless primary
    bool primary = false;
};

// (handle, true) for the first instance, (none, false) when another one holds
// the name, and "single instance: create mutex: " with the system's error
// when the mutex can be neither created nor opened.
common::Result<SingleInstance> acquireSingleInstance();

}  // namespace app
