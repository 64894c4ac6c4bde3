#include "thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quill {

void RunThisThreadWhenIdle() {
#ifdef SCHED_IDLE
    const sched_param none{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0) {
#ifdef SYS_ioprio_set
        // The idle class would also put the thread's reads and writes
        // behind every other disk user's: a batch's flushes would wait, and
        // whoever waits for them. Its disk priority stays the ordinary one
        // (best effort, level 4).
        constexpr int kWhoThread = 1, kBestEffort = 2, kClassShift = 13, kLevel = 4;
        syscall(SYS_ioprio_set, kWhoThread, int(gettid()), (kBestEffort << kClassShift) | kLevel);
#endif
        return;
    }
#endif
#ifdef __linux__
    // Refused: the lowest share of the ordinary class. On Linux a nice value
    // belongs to the thread it names.
    setpriority(PRIO_PROCESS, id_t(gettid()), 19);
#endif
}

}  // namespace quill
