#include "thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quill {

void RunThisThreadWhenIdle() {
#ifdef SCHED_IDLE
    const sched_param none{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0) return;
#endif
#ifdef __linux__
    // Refused: the lowest share of the ordinary class. On Linux a nice value
    // belongs to the thread it names.
    setpriority(PRIO_PROCESS, id_t(gettid()), 19);
#endif
}

}  // namespace quill
