#pragma once
// How the calling thread competes for the processors.

namespace quill {

// The calling thread gives way: background work of an open window, which
// must not take the processor from the thread that paints and answers the
// person, yet still gets its share beside other programs' work. Best
// effort: where the system refuses, the thread keeps its priority.
void LowerThisThreadPriority();

}  // namespace quill
