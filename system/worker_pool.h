#pragma once
// Long-lived threads that several batch runners share (batch_runner.h), so
// that the batches of one window take turns on the processors instead of
// each starting threads of its own: a task runs to its end, and a runner's
// task does at most one item before it queues itself again behind the
// others'.
//
// Threads: Submit() may be called from any thread, the tasks run on the
// pool's. Everything that submitted tasks must have seen them end before
// the pool goes (its runners hold it).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quill {

enum class WorkerPriority;

class WorkerPool {
public:
    // `threads`: 0 for one per core.
    WorkerPool(unsigned threads, WorkerPriority priority);
    // Ends the threads; tasks still queued are dropped.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned Threads() const { return unsigned(threads_.size()); }
    // Runs `task` on one of the threads, after the tasks queued before it.
    // A task must not wait for a task queued after it.
    void Submit(std::function<void()> task);

private:
    void Loop();

    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    const WorkerPriority priority_;
    std::vector<std::thread> threads_;
};

}  // namespace quill
