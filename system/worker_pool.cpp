#include "worker_pool.h"

#include <algorithm>

#include "batch_runner.h"
#include "thread_priority.h"

namespace quill {

WorkerPool::WorkerPool(unsigned threads, WorkerPriority priority) : priority_(priority) {
    const unsigned count = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < count; ++t) threads_.emplace_back([this] { Loop(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        tasks_.clear();
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Submit(std::function<void()> task) {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        tasks_.push_back(std::move(task));
    }
    queued_.notify_one();
}

void WorkerPool::Loop() {
    if (priority_ == WorkerPriority::Background) LowerThisThreadPriority();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(lock_);
            queued_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace quill
