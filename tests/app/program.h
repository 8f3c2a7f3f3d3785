#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace apptest {

// tarnovale.exe started by a test with its standard error read into memory.
// Destroying a program that still runs ends it by force.
class Program {
public:
    // Nothing when the process could not be made; GetLastError says why.
    static std::unique_ptr<Program> start();
    // The same for the program at `path`, a copy of the build's.
    static std::unique_ptr<Program> start(const std::wstring& path);
    ~Program();

    // The tray's hidden window once it exists; nullptr after `maxWait`.
    HWND waitForWindow(std::chrono::milliseconds maxWait);
    // A top-level window of the program's of class `className` once it
    // exists; nullptr after `maxWait`.
    HWND waitForWindowOfClass(const wchar_t* className, std::chrono::milliseconds maxWait);
    // Waits until the tray has started: its window and menu exist and the
    // first status is shown. False after `maxWait`.
    bool waitForStart(std::chrono::milliseconds maxWait);
    // What the icon's tooltip says now (the hidden window's title follows it).
    std::string tooltip();
    // Waits until the tooltip reads `text`; false after `maxWait`.
    bool waitForTooltip(const std::string& text, std::chrono::milliseconds maxWait);
    // The exit status, or nothing when it still runs after `maxWait`.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds maxWait);
    bool running();
    DWORD pid() const { return process_.dwProcessId; }
    // Everything written to standard error so far.
    std::string standardError();
    // A menu item chosen as the menu does it: WM_COMMAND to the hidden window.
    void choose(int item);
    // A click reaches an item's action only while its listener waits, and
    // the listeners start just after the first status is shown: chooses
    // `item` again every `interval` until `done` holds. False after `maxWait`.
    bool chooseUntil(int item, const std::function<bool()>& done, std::chrono::milliseconds interval,
                     std::chrono::milliseconds maxWait);
    // "Exit" chosen until the program has ended; its exit status, or nothing
    // when it still runs after `maxWait`.
    std::optional<DWORD> exitByMenu(std::chrono::milliseconds maxWait);
    // A menu item chosen as a user does: a click on the icon opens the menu,
    // then arrow keys and Enter. False when no menu opened.
    bool chooseFromMenu(int item);

private:
    Program() = default;
    static std::unique_ptr<Program> startOnce(const std::wstring& path);

    PROCESS_INFORMATION process_{};
    HANDLE errorRead_ = nullptr;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::string errorText_;
    std::thread reader_;
};

// Menu items in the order the tray adds them.
inline constexpr int openItem = 0;
inline constexpr int restartItem = 1;
inline constexpr int exitItem = 2;

// An environment variable of this process, and so of the programs it starts,
// set for the object's life; the value before comes back when it goes.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

// Runs a command line to its end; its exit status, or nothing on failure.
std::optional<DWORD> runCommand(const std::wstring& commandLine, std::chrono::milliseconds maxWait);

}  // namespace apptest
