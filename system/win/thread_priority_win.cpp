#include <windows.h>

#include "thread_priority.h"

namespace quill {

void LowerThisThreadPriority() {
    // Below normal rather than idle: a thread of the idle level would wait
    // for every busy thread of other programs.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace quill
