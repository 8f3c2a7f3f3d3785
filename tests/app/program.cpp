/*
 * Runs a program as a child process, gathers what it prints through a pipe, and drives it from
 * outside with window messages. A reader thread started with the process appends the output to
 * errorText_ under mutex_ until the pipe ends. The tray's window, once found, is kept in window_;
 * reading the tooltip and choosing menu items go through it, so waitForWindow or waitForStart has
 * to succeed first. Two helpers work apart from this: one sets an environment variable for a
 * scope, the other runs a command line to its end.
 */
#include "program.h"

#include <algorithm>

#include "app/win32_tray_layer.h"
#include "common/utf.h"
#include "support/eventually.h"

namespace apptest {

namespace {

using namespace std::chrono_literals;

// A look for a window enumerates every top-level one; twenty a second are plenty.
constexpr std::chrono::milliseconds lookPause = 50ms;

// The executable's Unix path as Wine sees it: drive Z: is the root.
std::wstring programPath() {
    std::wstring path = L"Z:" + common::widen(TARNOVALE_EXE);
    for (auto& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

// Carries the criteria into the EnumWindows callback and the match back out, since the callback
// gets a single LPARAM.
struct WindowSearch {
    DWORD pid;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    // Both must match: a class such as the system's dialog class has windows in other processes
    // too.
    if (owner == search->pid && std::wstring(className) == search->className) {
        search->found = window;
        // FALSE ends the enumeration, so the first match is the one kept.
        return FALSE;
    }
    return TRUE;
}

// A top-level window of process `pid` of the class given, or nullptr.
HWND findWindow(DWORD pid, const wchar_t* className) {
    WindowSearch search{pid, className, nullptr};
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

std::unique_ptr<Program> Program::start() { return start(programPath()); }

std::unique_ptr<Program> Program::start(const std::wstring& path) {
    // Once in a few dozen starts under Wine, making the process failed at
    // once for a reason not found yet (the last error is kept, so that the
    // test shows it); the start is tried up to three times.
    for (int attempt = 1;; ++attempt) {
        auto program = startOnce(path);
        if (program || attempt == 3) return program;
        const DWORD error = GetLastError();
        std::this_thread::sleep_for(200ms);  // a moment before the next try
        SetLastError(error);
    }
}

std::unique_ptr<Program> Program::startOnce(const std::wstring& path) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE errorRead = nullptr;
    HANDLE errorWrite = nullptr;
    if (!CreatePipe(&errorRead, &errorWrite, &inheritable, 0)) return nullptr;
    // Both ends were created inheritable; the child needs the writing end only.
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = errorWrite;
    // Standard output shares the pipe, so standardError() returns both streams mixed.
    startup.hStdOutput = errorWrite;
    startup.hStdInput = nullptr;
    // The quotes keep a path with spaces in one piece. CreateProcessW may write into the command
    // line it is given, hence a string of its own.
    std::wstring commandLine = L"\"" + path + L"\"";
    std::unique_ptr<Program> program(new Program);
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &program->process_);
    const DWORD startError = GetLastError();
    // The child has its own copy by now. Were this one left open, ReadFile would never see the
    // pipe end and joining the reader would hang.
    CloseHandle(errorWrite);
    if (!started) {
        CloseHandle(errorRead);
        SetLastError(startError);
        return nullptr;
    }
    program->errorRead_ = errorRead;
    // The raw pointer stays good when the unique_ptr is moved, and the destructor joins the thread
    // before the members go. errorRead_ must be set before this.
    program->reader_ = std::thread([raw = program.get()] {
        char buffer[512];
        DWORD got = 0;
        while (ReadFile(raw->errorRead_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            // Locked for the append alone, so that a read waiting for output doesn't block
            // standardError().
            std::lock_guard lock(raw->mutex_);
            raw->errorText_.append(buffer, got);
        }
    });
    return program;
}

Program::~Program() {
    // The process has to end before the join below, because the reader stops only when the pipe
    // does.
    if (running()) {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, 10000);
    }
    // The pipe ends when the last process holding its writing end is gone.
    if (reader_.joinable()) reader_.join();
    CloseHandle(errorRead_);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

HWND Program::waitForWindow(std::chrono::milliseconds maxWait) {
    (void)testsupport::eventually(
        [this] {
            // Once found, the window is not looked up again. The wait also stops when the process
            // has ended, and then returns nullptr if no window was seen.
            if (window_ == nullptr) window_ = findWindow(pid(), app::trayWindowClass);
            return window_ != nullptr || !running();
        },
        maxWait, lookPause);
    return window_;
}

HWND Program::waitForWindowOfClass(const wchar_t* className, std::chrono::milliseconds maxWait) {
    HWND found = nullptr;
    (void)testsupport::eventually(
        [&] {
            found = findWindow(pid(), className);
            return found != nullptr || !running();
        },
        maxWait, lookPause);
    return found;
}

bool Program::waitForStart(std::chrono::milliseconds maxWait) {
    const auto began = std::chrono::steady_clock::now();
    if (waitForWindow(maxWait) == nullptr) return false;
    // Both waits share one budget: if the window took 4 s of 30 s, 26 s remain for the title.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // The first status follows the menu; until then the title is empty.
    return testsupport::eventually([this] { return !tooltip().empty(); }, std::max(maxWait - spent, 0ms), lookPause);
}

std::string Program::tooltip() {
    if (window_ == nullptr) return "";
    wchar_t text[128] = {};
    // At most 127 characters are read, so waitForTooltip can't match a longer text.
    GetWindowTextW(window_, text, 128);
    return common::narrow(text);
}

bool Program::waitForTooltip(const std::string& text, std::chrono::milliseconds maxWait) {
    return testsupport::eventually([&] { return tooltip() == text; }, maxWait, lookPause);
}

std::optional<DWORD> Program::waitForExit(std::chrono::milliseconds maxWait) {
    if (WaitForSingleObject(process_.hProcess, DWORD(maxWait.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    // After the join errorText_ holds the whole output. A later call, or the destructor, finds the
    // thread no longer joinable and skips it.
    if (reader_.joinable()) reader_.join();
    return status;
}

bool Program::running() { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

std::string Program::standardError() {
    std::lock_guard lock(mutex_);
    return errorText_;
}

// With window_ still null, PostMessageW would post to the calling thread's own queue and the
// program would get nothing.
void Program::choose(int item) { PostMessageW(window_, WM_COMMAND, app::firstMenuCommand + item, 0); }

// The item may be chosen several times, so its action must bear repeating. With an interval of 5 s
// and 2 s left, the last round lasts 2 s.
bool Program::chooseUntil(int item, const std::function<bool()>& done, std::chrono::milliseconds interval,
                          std::chrono::milliseconds maxWait) {
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    // Each round lasts `interval`, but the last, so the rounds are bounded too.
    while (std::chrono::steady_clock::now() < deadline) {
        choose(item);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (testsupport::eventually(done, std::clamp(left, 0ms, interval), lookPause)) return true;
    }
    // One last look, for a condition that came true after the final poll.
    return done();
}

std::optional<DWORD> Program::exitByMenu(std::chrono::milliseconds maxWait) {
    (void)chooseUntil(
        exitItem, [this] { return !running(); }, std::chrono::seconds(1), maxWait);
    // The wait above has used up the time, so this only collects the status, or nothing if the
    // process still runs.
    return waitForExit(std::chrono::milliseconds(0));
}

// One Down highlights the first item, so item 2 takes three before Enter.
bool Program::chooseFromMenu(int item) {
    PostMessageW(window_, app::trayIconMessage, 0, WM_RBUTTONUP);
    const bool menuShown = testsupport::eventually(
        [this] {
            HWND menu = findWindow(pid(), L"#32768");  // the system's popup-menu class
            return menu != nullptr && IsWindowVisible(menu);
        },
        5s, lookPause);
    if (!menuShown) return false;
    // The menu's own loop reads the keys of the thread that opened it.
    for (int step = 0; step <= item; ++step) PostMessageW(window_, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(window_, WM_KEYDOWN, VK_RETURN, 0);
    return true;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed > 0) {
        std::wstring previous(needed, L'\0');
        // The first call counts the terminator, the second doesn't: for "abc" 4, then 3. The
        // resize drops the extra character.
        previous.resize(GetEnvironmentVariableW(name, previous.data(), needed));
        previous_ = std::move(previous);
    }
    SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    // A null value removes the variable, which is right when there was none before.
    SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

std::optional<DWORD> runCommand(const std::wstring& commandLine, std::chrono::milliseconds maxWait) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return std::nullopt;
    }
    std::optional<DWORD> status;
    if (WaitForSingleObject(process.hProcess, DWORD(maxWait.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = code;
    } else {
        // A command that overruns `maxWait` is ended by force and gives nothing, just like one
        // that could not be started.
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

}  // namespace apptest
