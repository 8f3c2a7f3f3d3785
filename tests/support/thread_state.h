#pragma once

#include <sys/types.h>

namespace testsupport {

// The calling thread's id as the kernel numbers it, for isWaiting.
pid_t kernelThreadId();

// True while thread `id` of this process sleeps in the kernel, as one that
// waits on a socket, a condition variable or a lock does; false for a thread
// that runs, has ended, or was never named (id 0).
bool isWaiting(pid_t id);

// True while thread `id` of this process sleeps in a futex wait on the word
// at `word`, as one blocked on a lock whose state lives there does.
bool isWaitingOnFutex(pid_t id, const void* word);

}  // namespace testsupport
