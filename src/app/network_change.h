#pragma once

#include <windows.h>

#include <functional>

namespace app {

// Calls `changed` each time a network interface comes up or changes, or an
// address is added, on a thread of the system's, until destroyed. A
// registration the system refuses, or IP Helper missing from System32, is
// left out: the program then hears only of resumes from sleep.
class NetworkChangeWatch {
public:
    explicit NetworkChangeWatch(std::function<void()> changed);
    // Unregisters, waiting for a call under way.
    ~NetworkChangeWatch();

    NetworkChangeWatch(const NetworkChangeWatch&) = delete;
    NetworkChangeWatch& operator=(const NetworkChangeWatch&) = delete;

private:
    const std::function<void()> changed_;
    HANDLE interfaces_ = nullptr;
    HANDLE addresses_ = nullptr;
};

}  // namespace app
