#pragma once
// The runner of every batch of background work: the items of a batch
// (indices 0..count-1) are taken from a queue by a pool of plain std::threads,
// each finished item is handed to the owner's thread, the workers' questions
// are answered there, and the batch stops in order.
//
// Every hand-over between threads goes through the runner's own std::mutex,
// so that ThreadSanitizer sees it; Qt only carries the wake-up calls (made
// by name, so that no argument of ours crosses inside Qt's queue), and Qt's
// own thread pools, whose hand-overs an uninstrumented Qt hides, are not used.
//
// Threads:
// - `work(index)` runs on a pool thread, once for every item that starts.
// - `took(index)`, `finished()` and the questions run on the owner's thread:
//   the thread of the QObject given as owner, reached through its event loop;
//   without an owner, the thread inside Run().
// - Start(), Run(), Busy() and the destructor belong to the owner's thread;
//   Cancel(), Cancelled(), Prioritize() and SetMaxAhead() may be called from
//   any thread, Ask() too (on the owner's thread it runs the question at once).
//
// The items run on threads of the runner's own, started for each batch, or
// on a WorkerPool that several runners share.
//
// Contract of a batch started with Start():
// - Items start in queue order, first 0..count-1; Prioritize() moves pending
//   items to the front while the batch runs.
// - `took(i)` runs once for every item whose `work(i)` has returned, after it,
//   in the order the items ended. Results are taken in batches of at most a
//   few milliseconds per pass of the event loop, so a fast stream of results
//   never crowds out painting and input; the workers never wait for the
//   owner's thread to take them. Only with SetMaxAhead() does a worker wait
//   before it starts an item, while that many items are ahead of the owner.
// - `finished()` runs exactly once, after the last `took`, when every item
//   has ended or, after a cancel, when the items in progress have ended. An
//   empty batch finishes too (from the event loop, never inside Start()).
// - Cancel(): no further item starts; the items in progress finish and are
//   taken in; then `finished()` runs.
// - Questions (Ask()): the question runs on the owner's thread while the
//   asking worker waits for its answer, one question at a time on a thread,
//   also across runners (one asked while another is open there waits for
//   it). A question gets its unattended answer without running: after
//   Cancel(AfterCancel::Unattended), also one already waiting; once the
//   runner is being destroyed, also one whose function still runs up the
//   owner's stack (the worker goes on without it); and on a runner without
//   owner outside Run(). After Cancel(AfterCancel::AskOwner) the owner still
//   answers. Inside Run() the calling thread answers them while it waits, so
//   a batch without an event loop still asks.
// - The destructor cancels, gives every question its unattended answer,
//   waits for the items in progress and runs no callback any more. If the
//   owner QObject is destroyed first, the batch is cancelled and no callback
//   runs any more either.
// Callbacks must not throw. `work` must not throw either.

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quill {

class BatchRunnerPort;

// How the pool's threads compete for the processors.
enum class WorkerPriority {
    Normal,
    // Giving way (LowerThisThreadPriority()): the batches of an open
    // window, so that they never take the processor from the thread that
    // paints.
    Background,
};

class WorkerPool;  // worker_pool.h

// What a cancel does with the questions of the items still in progress.
enum class AfterCancel {
    Unattended,  // each question not yet shown gets its unattended answer
    AskOwner,    // they are still answered on the owner's thread
};

class BatchRunner {
public:
    using WorkFn = std::function<void(size_t index)>;
    using TookFn = std::function<void(size_t index)>;
    using FinishedFn = std::function<void()>;

    // `owner`: the QObject on whose thread results, questions and the
    // completion are handled; nullptr for none (then only Run() is of use).
    // `threads`: the size of the pool; 0 for one per core.
    explicit BatchRunner(QObject* owner = nullptr, unsigned threads = 0,
                         WorkerPriority priority = WorkerPriority::Normal);
    // A runner whose items run on the threads of `pool`, taking turns with
    // the other runners there, an item at a time. Its items must not ask
    // questions or wait for the owner (SetMaxAhead()): they would hold a
    // thread that the other runners need.
    BatchRunner(QObject* owner, std::shared_ptr<WorkerPool> pool);
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Starts a batch of `count` items on a runner with an owner; the
    // previous batch must have finished.
    void Start(size_t count, WorkFn work, TookFn took = {}, FinishedFn finished = {});
    // The same with a result per item: `work`'s return value reaches `take`.
    template <class Result>
    void StartWithResults(size_t count, std::function<Result(size_t)> work,
                          std::function<void(size_t, Result)> take, FinishedFn finished = {});
    // Runs `count` items on the pool and returns when all have ended; the
    // calling thread answers the workers' questions meanwhile. Needs no
    // event loop; the previous batch must have finished.
    void Run(size_t count, const WorkFn& work);

    // At most `items` items are started and not yet taken in (0: no limit),
    // so that what the owner shows keeps up with what was done; a worker
    // starts no further item meanwhile. Does not apply to Run().
    void SetMaxAhead(size_t items);
    // Moves the pending ones of `indices` to the front of the queue, in that
    // order; items already started or unknown are left out.
    void Prioritize(const std::vector<size_t>& indices);
    // No further item starts (see the contract above).
    void Cancel(AfterCancel questions = AfterCancel::Unattended);
    bool Cancelled() const;
    // A batch was started and its `finished()` has not run yet.
    bool Busy() const { return busy_; }
    unsigned Threads() const { return threads_; }

    // Runs `question` on the owner's thread and returns its answer, or
    // `unattended` (see the contract above). `question` must own what it
    // reads: after a destruction it may still be running while the worker
    // has gone on.
    template <class T>
    T Ask(std::function<T()> question, T unattended);

    // The runner whose pool thread is calling; nullptr on any other thread.
    static BatchRunner* OfThisThread();

private:
    friend class BatchRunnerPort;
    struct PendingQuestion;

    void StartPool(size_t count, WorkFn work);
    void WorkerLoop();
    void SharedTurn();
    void RunItem(size_t index);
    bool TakeNext(size_t& index);
    bool ClaimDelivery();  // under lock_
    void PostDelivery();
    void Deliver();                                                      // owner's thread
    void Finish();                                                       // owner's thread
    void AnswerQuestions();                                              // owner's thread
    void WithdrawQuestions();                                            // under lock_
    bool RunQuestion(const std::shared_ptr<PendingQuestion>& question);  // owner's thread
    void JoinPool();
    bool AskOwner(std::function<void()> question);
    bool OnOwnerThread() const;
    bool OwnerGone() const { return hasOwner_ && !owner_; }

    const unsigned threads_;
    const WorkerPriority priority_;
    const bool hasOwner_;
    const QPointer<QObject> owner_;
    std::unique_ptr<BatchRunnerPort> port_;  // lives on the owner's thread
    // Expires with the runner: a callback that destroyed it is noticed.
    std::shared_ptr<char> life_ = std::make_shared<char>();

    // Owner's thread only.
    std::vector<std::thread> pool_;
    std::shared_ptr<WorkerPool> shared_;  // instead of pool_; set at construction
    WorkFn work_;                         // read by the pool, set before it starts
    TookFn took_;
    FinishedFn finished_;
    bool busy_ = false;
    bool delivering_ = false;
    std::thread::id runThread_;  // the thread inside Run()

    // Shared with the pool, under lock_.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<size_t> queue_;
    std::vector<char> queued_;  // per item: still in queue_
    std::deque<size_t> ended_;  // ended, not yet taken in
    std::vector<std::shared_ptr<PendingQuestion>> questions_;
    size_t runningWorkers_ = 0;
    size_t ahead_ = 0;  // started, not yet taken in
    size_t maxAhead_ = 0;
    bool cancelled_ = false;
    bool unattended_ = false;
    bool destroying_ = false;
    bool deliveryPosted_ = false;
    bool running_ = false;  // inside Run()
};

template <class Result>
void BatchRunner::StartWithResults(size_t count, std::function<Result(size_t)> work,
                                   std::function<void(size_t, Result)> take, FinishedFn finished) {
    // One slot per item: written by its worker, read after the hand-over.
    auto results = std::make_shared<std::vector<std::optional<Result>>>(count);
    Start(
        count, [results, work = std::move(work)](size_t i) { (*results)[i].emplace(work(i)); },
        [results, take = std::move(take)](size_t i) {
            Result result = std::move(*(*results)[i]);
            (*results)[i].reset();
            if (take) take(i, std::move(result));
        },
        std::move(finished));
}

template <class T>
T BatchRunner::Ask(std::function<T()> question, T unattended) {
    auto answer = std::make_shared<std::optional<T>>();
    if (!AskOwner([question = std::move(question), answer] { answer->emplace(question()); }))
        return unattended;
    return std::move(**answer);
}

}  // namespace quill
