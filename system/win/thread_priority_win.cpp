#include <windows.h>

#include "thread_priority.h"

namespace quill {

void RunThisThreadWhenIdle() {
    // Background mode also lowers the thread's disk and memory priority.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN))
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

}  // namespace quill
