#include "batch_runner.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

#include "thread_priority.h"
#include "worker_pool.h"

namespace quill {

// The runner's receiver on the owner's thread. The pool calls it by name,
// so that the queued call carries nothing but the wake-up.
class BatchRunnerPort : public QObject {
    Q_OBJECT
public:
    explicit BatchRunnerPort(BatchRunner* runner) : runner_(runner) {}
    Q_INVOKABLE void Deliver() { runner_->Deliver(); }
    Q_INVOKABLE void AnswerQuestions() { runner_->AnswerQuestions(); }

private:
    BatchRunner* const runner_;
};

namespace {

// How long one pass of the event loop takes results in before it lets
// painting and input go first.
constexpr qint64 kDeliveryBudgetMs = 4;

thread_local BatchRunner* tRunnerOfThisThread = nullptr;
// Questions running on this thread (a question's message box runs a nested
// event loop, in which another one must not start), and the runners whose
// questions were put off meanwhile.
thread_local int tQuestionsRunning = 0;
thread_local std::vector<QPointer<BatchRunnerPort>> tPutOff;

unsigned PoolSize(unsigned threads) {
    return threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

void WakePutOffRunners() {
    const std::vector<QPointer<BatchRunnerPort>> putOff = std::move(tPutOff);
    tPutOff.clear();
    for (const QPointer<BatchRunnerPort>& port : putOff)
        if (port) QMetaObject::invokeMethod(port.data(), "AnswerQuestions", Qt::QueuedConnection);
}

}  // namespace

struct BatchRunner::PendingQuestion {
    enum class State { Waiting, Running, Answered, Withdrawn };
    std::function<void()> run;
    State state = State::Waiting;
};

BatchRunner::BatchRunner(QObject* owner, std::shared_ptr<WorkerPool> pool)
    : BatchRunner(owner, pool->Threads()) {
    shared_ = std::move(pool);
}

BatchRunner::BatchRunner(QObject* owner, unsigned threads, WorkerPriority priority)
    : threads_(PoolSize(threads)), priority_(priority), hasOwner_(owner != nullptr), owner_(owner) {
    if (!owner) return;
    port_ = std::make_unique<BatchRunnerPort>(this);
    if (owner->thread() != port_->thread()) port_->moveToThread(owner->thread());
    // An owner that goes first stops the batch; nothing is called back into it.
    QObject::connect(owner, &QObject::destroyed, port_.get(), [this] { Cancel(); });
}

BatchRunner::~BatchRunner() {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        destroying_ = true;
        cancelled_ = true;
        WithdrawQuestions();
        queue_.clear();
    }
    changed_.notify_all();
    // The workers never wait for this thread, and their questions were just
    // answered, so this ends.
    JoinPool();
}

BatchRunner* BatchRunner::OfThisThread() { return tRunnerOfThisThread; }

// ---------------------------------------------------------------- the pool

void BatchRunner::Start(size_t count, WorkFn work, TookFn took, FinishedFn finished) {
    Q_ASSERT(port_);  // results are handed over through the owner's event loop
    took_ = std::move(took);
    finished_ = std::move(finished);
    busy_ = true;
    StartPool(count, std::move(work));
    if (count == 0) PostDelivery();
}

void BatchRunner::StartPool(size_t count, WorkFn work) {
    JoinPool();  // the threads of the previous batch have ended
    work_ = std::move(work);
    const size_t workers = std::min<size_t>(count, threads_);
    {
        const std::lock_guard<std::mutex> lock(lock_);
        queue_.clear();
        for (size_t i = 0; i < count; ++i) queue_.push_back(i);
        queued_.assign(count, 1);
        ended_.clear();
        cancelled_ = destroying_;
        unattended_ = destroying_;
        deliveryPosted_ = false;
        ahead_ = 0;
        runningWorkers_ = workers;
    }
    for (size_t t = 0; t < workers; ++t) {
        if (shared_)
            shared_->Submit([this] { SharedTurn(); });
        else
            pool_.emplace_back([this] { WorkerLoop(); });
    }
}

void BatchRunner::JoinPool() {
    if (shared_) {
        // A turn's last touch of the runner is under the lock (SharedTurn()).
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return runningWorkers_ == 0; });
        return;
    }
    for (std::thread& thread : pool_) thread.join();
    pool_.clear();
}

bool BatchRunner::TakeNext(size_t& index) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] {
        return cancelled_ || queue_.empty() || running_ || maxAhead_ == 0 || ahead_ < maxAhead_;
    });
    if (cancelled_ || queue_.empty()) return false;
    index = queue_.front();
    queue_.pop_front();
    queued_[index] = 0;
    ++ahead_;
    return true;
}

void BatchRunner::WorkerLoop() {
    if (priority_ == WorkerPriority::Background) LowerThisThreadPriority();
    BatchRunner* const outer = tRunnerOfThisThread;
    tRunnerOfThisThread = this;
    size_t index = 0;
    while (TakeNext(index)) RunItem(index);
    bool post;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        post = --runningWorkers_ == 0 && ClaimDelivery();
    }
    changed_.notify_all();
    if (post) PostDelivery();
    tRunnerOfThisThread = outer;
}

void BatchRunner::RunItem(size_t index) {
    work_(index);
    bool post;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        ended_.push_back(index);
        post = ClaimDelivery();
    }
    if (post) PostDelivery();
}

// One turn of a worker on the shared pool: one item, after which the worker
// queues itself again behind the other runners' turns; or, with no item
// left, its end.
void BatchRunner::SharedTurn() {
    BatchRunner* const outer = tRunnerOfThisThread;
    tRunnerOfThisThread = this;
    size_t index = 0;
    const bool took = TakeNext(index);
    if (took) RunItem(index);
    tRunnerOfThisThread = outer;
    if (took) {
        shared_->Submit([this] { SharedTurn(); });
        return;
    }
    // Everything under the lock: once the count reaches 0 the runner may go
    // (JoinPool()), and this thread must not touch it after.
    const std::lock_guard<std::mutex> lock(lock_);
    if (--runningWorkers_ == 0 && ClaimDelivery()) PostDelivery();
    changed_.notify_all();
}

// Whether this worker is the one to wake the owner's thread: one call is
// queued at a time, and a pass takes in whatever ended meanwhile.
bool BatchRunner::ClaimDelivery() {
    if (!port_ || running_ || deliveryPosted_) return false;
    deliveryPosted_ = true;
    return true;
}

void BatchRunner::PostDelivery() { QMetaObject::invokeMethod(port_.get(), "Deliver", Qt::QueuedConnection); }

// ---------------------------------------------------------------- the owner's side

void BatchRunner::Deliver() {
    // A callback's nested event loop: the pass below it goes on.
    if (delivering_ || !busy_) return;
    delivering_ = true;
    const std::weak_ptr<char> alive = life_;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        size_t index = 0;
        bool later = false;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            if (ended_.empty() && runningWorkers_ != 0) {
                // The next worker to end an item wakes this thread again.
                deliveryPosted_ = false;
                delivering_ = false;
                return;
            }
            if (ended_.empty()) break;
            if (clock.elapsed() < kDeliveryBudgetMs) {
                index = ended_.front();
                ended_.pop_front();
            } else {
                later = true;
            }
        }
        if (later) {
            // The rest in a later pass, after painting and input.
            delivering_ = false;
            PostDelivery();
            return;
        }
        if (took_ && !OwnerGone()) took_(index);
        if (alive.expired()) return;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            --ahead_;
        }
        changed_.notify_all();
    }
    delivering_ = false;
    Finish();
}

void BatchRunner::Finish() {
    JoinPool();
    busy_ = false;
    took_ = nullptr;
    const FinishedFn finished = std::move(finished_);
    finished_ = nullptr;
    if (finished && !OwnerGone()) finished();
}

void BatchRunner::Run(size_t count, const WorkFn& work) {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        running_ = true;
    }
    runThread_ = std::this_thread::get_id();
    StartPool(count, work);
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        std::shared_ptr<PendingQuestion> question;
        changed_.wait(lock, [&] {
            const auto waiting = std::find_if(questions_.begin(), questions_.end(), [](const auto& q) {
                return q->state == PendingQuestion::State::Waiting;
            });
            if (waiting != questions_.end()) question = *waiting;
            return question || runningWorkers_ == 0;
        });
        if (!question) break;
        question->state = PendingQuestion::State::Running;
        lock.unlock();
        RunQuestion(question);
        lock.lock();
    }
    running_ = false;
    ended_.clear();
    lock.unlock();
    JoinPool();
    runThread_ = {};
}

void BatchRunner::SetMaxAhead(size_t items) {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        maxAhead_ = items;
    }
    changed_.notify_all();
}

void BatchRunner::Prioritize(const std::vector<size_t>& indices) {
    const std::lock_guard<std::mutex> lock(lock_);
    std::deque<size_t> queue;
    for (const size_t i : indices)
        if (i < queued_.size() && queued_[i] == 1) {
            queue.push_back(i);
            queued_[i] = 2;  // moved
        }
    if (queue.empty()) return;
    for (const size_t i : queue_)
        if (queued_[i] == 1) queue.push_back(i);
    for (const size_t i : queue_) queued_[i] = 1;
    queue_.swap(queue);
}

void BatchRunner::Cancel(AfterCancel questions) {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        cancelled_ = true;
        if (questions == AfterCancel::Unattended) WithdrawQuestions();
        for (const size_t i : queue_) queued_[i] = 0;
        queue_.clear();
    }
    changed_.notify_all();
}

bool BatchRunner::Cancelled() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return cancelled_;
}

// ---------------------------------------------------------------- questions

bool BatchRunner::OnOwnerThread() const {
    if (port_) return QThread::currentThread() == port_->thread();
    return std::this_thread::get_id() == runThread_;
}

bool BatchRunner::AskOwner(std::function<void()> question) {
    if (OnOwnerThread()) {
        question();
        return true;
    }
    auto asked = std::make_shared<PendingQuestion>();
    asked->run = std::move(question);
    std::unique_lock<std::mutex> lock(lock_);
    // Nobody to answer: a runner without owner answers only inside Run().
    if (unattended_ || (!port_ && !running_)) return false;
    questions_.push_back(asked);
    if (running_) {
        changed_.notify_all();
    } else {
        lock.unlock();
        QMetaObject::invokeMethod(port_.get(), "AnswerQuestions", Qt::QueuedConnection);
        lock.lock();
    }
    changed_.wait(lock, [&] {
        return asked->state == PendingQuestion::State::Answered ||
               asked->state == PendingQuestion::State::Withdrawn || destroying_;
    });
    questions_.erase(std::remove(questions_.begin(), questions_.end(), asked), questions_.end());
    return asked->state == PendingQuestion::State::Answered;
}

// From now on questions get their unattended answer, those waiting too; a
// question already shown is left to the person. Under lock_.
void BatchRunner::WithdrawQuestions() {
    unattended_ = true;
    for (const std::shared_ptr<PendingQuestion>& question : questions_)
        if (question->state == PendingQuestion::State::Waiting)
            question->state = PendingQuestion::State::Withdrawn;
}

void BatchRunner::AnswerQuestions() {
    if (tQuestionsRunning > 0) {
        // Another question is open on this thread: this one follows it.
        tPutOff.emplace_back(port_.get());
        return;
    }
    for (;;) {
        std::shared_ptr<PendingQuestion> question;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            for (const std::shared_ptr<PendingQuestion>& q : questions_)
                if (q->state == PendingQuestion::State::Waiting) {
                    question = q;
                    break;
                }
            if (!question) break;
            question->state = PendingQuestion::State::Running;
        }
        if (!RunQuestion(question)) break;  // the runner went meanwhile
    }
    if (tQuestionsRunning == 0) WakePutOffRunners();
}

// Runs a question taken from the list; false when the runner went meanwhile.
bool BatchRunner::RunQuestion(const std::shared_ptr<PendingQuestion>& question) {
    const std::weak_ptr<char> alive = life_;
    ++tQuestionsRunning;
    question->run();
    --tQuestionsRunning;
    if (alive.expired()) return false;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        question->state = PendingQuestion::State::Answered;
    }
    changed_.notify_all();
    return true;
}

}  // namespace quill

#include "batch_runner.moc"
