#include "support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

pid_t kernelThreadId() { return pid_t(::syscall(SYS_gettid)); }

bool isWaiting(pid_t id) {
    if (id == 0) return false;
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::stringstream text;
    text << stat.rdbuf();
    // "id (name) state ...": the name may hold spaces and parentheses, so the
    // state follows the last ')'.
    const std::string line = text.str();
    const auto nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S';
}

bool isWaitingOnFutex(pid_t id, const void* word) {
    if (id == 0) return false;
    // "number first-argument ...", the arguments in hexadecimal; "running"
    // while the thread is not in a system call.
    std::ifstream syscall("/proc/self/task/" + std::to_string(id) + "/syscall");
    long number = -1;
    std::string firstArgument;
    if (!(syscall >> number >> firstArgument) || number != SYS_futex) return false;
    return std::stoull(firstArgument, nullptr, 16) == std::uintptr_t(word);
}

}  // namespace testsupport
