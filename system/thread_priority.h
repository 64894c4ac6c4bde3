#pragma once
// How the calling thread competes for the processors.

namespace quill {

// The calling thread runs only when the processors have nothing else to
// do: background work of an open window, which must never take the
// processor from the thread that paints and answers the person. Best
// effort: where the system refuses, the thread keeps its priority.
void RunThisThreadWhenIdle();

}  // namespace quill
