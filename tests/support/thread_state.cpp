#include "support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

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

}  // namespace testsupport
