#include "thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace quill {

namespace {

// A tenth of an ordinary thread's share: the painting thread preempts it at
// once, while another program's busy threads do not starve it, as the idle
// class would.
constexpr int kBackgroundNice = 10;

}  // namespace

void LowerThisThreadPriority() {
#ifdef __linux__
    // On Linux a nice value belongs to the thread it names.
    setpriority(PRIO_PROCESS, id_t(gettid()), kBackgroundNice);
#endif
}

}  // namespace quill
