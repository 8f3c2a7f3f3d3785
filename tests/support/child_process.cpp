/*
 * Forks a program into a session of its own and follows it through its log file and its process
 * id. pid_ is the state the methods share: positive while the child has not been reaped, -1
 * afterwards. ended() and stop() both bring it to -1 and do nothing once it is there, so they can
 * be called repeatedly and in either order, and no signal goes to an id the system may have given
 * away.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/temp_dir.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr auto stopLimit = 5s;
constexpr auto pollInterval = 20ms;

}  // namespace

common::Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                                  std::string logPath, const std::string& inputPath) {
    if (argv.empty()) return common::fail("child process: nothing to run");
    const pid_t child = ::fork();
    if (child < 0) return common::fail("child process: fork failed");
    if (child == 0) {
        ::setsid();
        // Output and errors share this one open file, and O_APPEND puts each write at its current
        // end. A failure here or in execv can only be shown to the parent as exit status 127.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        const int input = ::open(inputPath.c_str(), O_RDONLY);
        if (log < 0 || input < 0) ::_exit(127);
        ::dup2(input, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // execv wants an array of char pointers closed by a null one; the words stay owned by
        // argv, which outlives the call.
        std::vector<char*> args;
        for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(child, std::move(logPath)));
}

bool ChildProcess::ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // Death by a signal leaves status_ empty, which is what finish() then returns.
    if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
    pid_ = -1;
    return true;
}

common::Result<bool> ChildProcess::awaitLog(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos) return true;
        // Looked at once more, since the program may have written the text between the look above
        // and its end.
        if (ended()) return log().find(text) != std::string::npos;
        std::this_thread::sleep_for(pollInterval);
    }
    return common::fail("child process: no \"" + text + "\" in its log in time");
}

std::optional<int> ChildProcess::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(pollInterval);
    // Does nothing if ended() has reaped the program. Otherwise it kills without setting status_,
    // so the caller gets no value.
    stop();
    return status_;
}

std::string ChildProcess::log() const { return readFile(logPath_); }

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    // Waited for without reaping: while the leader is a zombie its group id
    // cannot pass to another process, so the group can still be signalled.
    siginfo_t info{};
    // With WNOHANG, waitid returns 0 and leaves si_pid at 0 while the program still runs.
    while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pollInterval);
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace testsupport
