#include "bounded_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace config::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto pollInterval = 20ms;

}  // namespace

BoundedProcess::BoundedProcess(const std::vector<std::string>& argv, const std::string& input) {
    const auto inputPath = directory_ / "input";
    const auto outputPath = directory_ / "output";
    testsupport::writeFile(inputPath, input);
    testsupport::writeFile(outputPath, "");
    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // A group of its own, so that killing it reaches whatever it started.
        ::setpgid(0, 0);
        const int in = ::open(inputPath.c_str(), O_RDONLY);
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_APPEND);
        if (in < 0 || out < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (child > 0) ::setpgid(child, child);
    pid_ = child;
}

BoundedProcess::~BoundedProcess() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

bool BoundedProcess::exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return true;
}

bool BoundedProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (output().find(text) != std::string::npos) return true;
        if (exited() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pollInterval);
    }
}

Finished BoundedProcess::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(pollInterval);
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = -1;
    }
    return Finished{status_, output()};
}

std::string BoundedProcess::output() const { return testsupport::readFile(directory_ / "output"); }

Finished runBounded(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit) {
    BoundedProcess process(argv, input);
    return process.finish(limit);
}

}  // namespace config::testing
