#pragma once
// The parallel loop of the batches: one item per iteration, spread over a
// small pool of threads the size of the machine's cores; the calling thread
// takes part and returns when every iteration has ended.
//
// The pool is made of plain std::threads so that every hand-off (start,
// the shared counter, join) is visible to ThreadSanitizer; Qt's own pool
// hands work over through futexes that an uninstrumented Qt hides from it.

#include <cstddef>
#include <functional>

namespace quill {

// Runs body(i) for every i in [0, count). `body` must not throw.
// `threads` 0 means one per core.
void ParallelFor(size_t count, const std::function<void(size_t)>& body, unsigned threads = 0);

}  // namespace quill
