// The runner of background batches: every item once, results on the owner's
// thread, cancel, reordering, questions from the pool, and its ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "batch_runner.h"
#include "worker_pool.h"

namespace {

using quill::AfterCancel;
using quill::BatchRunner;
using quill::WorkerPool;

class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = new QCoreApplication(argc_, argv_); }
    void TearDown() override { delete app_; }

private:
    int argc_ = 1;
    char name_[18] = "test_batch_runner";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication* app_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Handles events until `done` holds, for at most 20 s.
bool SpinUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Holds items back until opened; counts the items that wait at it.
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> lock(lock_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void WaitFor(int waiting) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return waiting_ >= waiting; });
    }
    void Open() {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// The order in which the items started, filled by the pool.
class StartLog {
public:
    void Add(size_t index) {
        const std::lock_guard<std::mutex> lock(lock_);
        started_.push_back(index);
    }
    std::vector<size_t> Started() {
        const std::lock_guard<std::mutex> lock(lock_);
        return started_;
    }

private:
    std::mutex lock_;
    std::vector<size_t> started_;
};

TEST(BatchRunner, RunDoesEveryIndexExactlyOnce) {
    for (const unsigned threads : {1u, 2u, 8u, 0u})
        for (const size_t count : {size_t(0), size_t(1), size_t(7), size_t(1000)}) {
            std::vector<std::atomic<int>> seen(count);
            BatchRunner(nullptr, threads).Run(count, [&](size_t i) { seen[i]++; });
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << i << " of " << count;
        }
}

TEST(BatchRunner, ResultsArriveOnTheOwnerThreadOnceEachThenOneCompletion) {
    for (const size_t count : {size_t(0), size_t(1), size_t(50)}) {
        QObject owner;
        BatchRunner runner(&owner, 2);
        std::vector<int> taken(count, 0);
        int finished = 0;
        bool allOnOwnerThread = true, completionAfterResults = true;
        runner.StartWithResults<std::unique_ptr<size_t>>(
            count,
            [&](size_t i) {
                EXPECT_EQ(BatchRunner::OfThisThread(), &runner);
                return std::make_unique<size_t>(i * 10);
            },
            [&](size_t i, std::unique_ptr<size_t> result) {
                allOnOwnerThread = allOnOwnerThread && OnMainThread();
                completionAfterResults = completionAfterResults && finished == 0;
                EXPECT_EQ(*result, i * 10);
                ++taken[i];
            },
            [&] {
                allOnOwnerThread = allOnOwnerThread && OnMainThread();
                ++finished;
            });
        EXPECT_TRUE(runner.Busy());
        EXPECT_EQ(finished, 0) << "never inside Start()";
        ASSERT_TRUE(SpinUntil([&] { return finished > 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(runner.Busy());
        EXPECT_TRUE(allOnOwnerThread);
        EXPECT_TRUE(completionAfterResults);
        EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](int n) { return n == 1; })) << count;
        EXPECT_EQ(BatchRunner::OfThisThread(), nullptr);
    }
}

// A stream of results that takes long to take in leaves room for the
// owner's other events between the passes.
TEST(BatchRunner, SlowResultsLetOtherEventsIn) {
    QObject owner;
    BatchRunner runner(&owner, 2);
    constexpr int kItems = 40;
    std::atomic<int> ended{0};
    int taken = 0, takenWhenTimerRan = -1;
    bool finished = false;
    runner.Start(
        kItems, [&](size_t) { ++ended; },
        [&](size_t) {
            ++taken;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        },
        [&] { finished = true; });
    // Every item ends before the first pass: they all wait to be taken in.
    while (ended < kItems) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QTimer::singleShot(0, &owner, [&] { takenWhenTimerRan = taken; });
    ASSERT_TRUE(SpinUntil([&] { return finished; }));
    EXPECT_EQ(taken, kItems);
    EXPECT_GE(takenWhenTimerRan, 0);
    EXPECT_LT(takenWhenTimerRan, kItems);
}

// With a limit, the pool waits for the owner before it runs further ahead.
TEST(BatchRunner, MaxAheadHoldsTheWorkersBackUntilResultsAreTaken) {
    QObject owner;
    BatchRunner runner(&owner, 2);
    runner.SetMaxAhead(3);
    std::atomic<int> started{0};
    int taken = 0;
    bool finished = false;
    runner.Start(
        10, [&](size_t) { ++started; }, [&](size_t) { ++taken; }, [&] { finished = true; });
    // No event is handled yet, so nothing is taken in.
    while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(started.load(), 3);
    ASSERT_TRUE(SpinUntil([&] { return finished; }));
    EXPECT_EQ(taken, 10);
}

TEST(BatchRunner, CancelStartsNoFurtherItemAndFinishesOnce) {
    QObject owner;
    BatchRunner runner(&owner, 2);
    Gate gate;
    StartLog log;
    std::vector<size_t> taken;
    int finished = 0;
    runner.Start(
        20,
        [&](size_t i) {
            log.Add(i);
            gate.Pass();
        },
        [&](size_t i) { taken.push_back(i); }, [&] { ++finished; });
    gate.WaitFor(2);  // both threads are inside an item
    runner.Cancel();
    EXPECT_TRUE(runner.Cancelled());
    gate.Open();
    ASSERT_TRUE(SpinUntil([&] { return finished > 0; }));
    QCoreApplication::processEvents();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<size_t>{0, 1})) << "the items in progress finish and are taken in";
    EXPECT_EQ(log.Started().size(), 2u);
    EXPECT_EQ(finished, 1);
}

TEST(BatchRunner, PrioritizeMovesPendingItemsToTheFront) {
    QObject owner;
    BatchRunner runner(&owner, 1);
    Gate gate;
    StartLog log;
    bool finished = false;
    runner.Start(
        10,
        [&](size_t i) {
            log.Add(i);
            if (i == 0) gate.Pass();
        },
        {}, [&] { finished = true; });
    gate.WaitFor(1);
    // 0 has started, 99 does not exist, 5 comes once.
    runner.Prioritize({7, 5, 0, 5, 99});
    runner.Prioritize({});
    gate.Open();
    ASSERT_TRUE(SpinUntil([&] { return finished; }));
    EXPECT_EQ(log.Started(), (std::vector<size_t>{0, 7, 5, 1, 2, 3, 4, 6, 8, 9}));
}

// Two workers ask at once; each question runs on the owner's thread, and the
// second does not start inside the first one's nested event loop.
TEST(BatchRunner, QuestionsRunOnTheOwnerThreadOneAtATime) {
    QObject owner;
    BatchRunner runner(&owner, 2);
    std::vector<int> answers(2, 0);
    int open = 0, mostOpen = 0;
    bool onOwnerThread = true, finished = false;
    runner.Start(
        2,
        [&](size_t i) {
            answers[i] = runner.Ask<int>(
                [&, i] {
                    onOwnerThread = onOwnerThread && OnMainThread();
                    mostOpen = std::max(mostOpen, ++open);
                    QEventLoop box;  // as a message box would
                    QTimer::singleShot(30, &box, &QEventLoop::quit);
                    box.exec();
                    --open;
                    return int(i) + 1;
                },
                -1);
        },
        {}, [&] { finished = true; });
    ASSERT_TRUE(SpinUntil([&] { return finished; }));
    EXPECT_EQ(answers, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onOwnerThread);
    EXPECT_EQ(mostOpen, 1);
}

// Without an event loop, the thread inside Run() answers.
TEST(BatchRunner, RunAnswersQuestionsOnTheCallingThread) {
    std::vector<int> answers(4, 0);
    bool onCallingThread = true;
    BatchRunner(nullptr, 2).Run(4, [&](size_t i) {
        answers[i] = BatchRunner::OfThisThread()->Ask<int>(
            [&, i] {
                onCallingThread = onCallingThread && OnMainThread();
                return int(i) * 2;
            },
            -1);
    });
    EXPECT_EQ(answers, (std::vector<int>{0, 2, 4, 6}));
    EXPECT_TRUE(onCallingThread);
}

// A question waits for the owner's thread, which does something else
// meanwhile; then the batch is cancelled or the runner destroyed.
TEST(BatchRunner, WaitingQuestionsAfterCancelOrDuringShutdown) {
    enum class End { CancelUnattended, CancelAskingOwner, Destroy };
    struct Case {
        End end;
        int answer;  // what the worker got
    };
    for (const Case c :
         {Case{End::CancelUnattended, -1}, Case{End::CancelAskingOwner, 7}, Case{End::Destroy, -1}}) {
        QObject owner;
        auto runner = std::make_unique<BatchRunner>(&owner, 1);
        BatchRunner* const asker = runner.get();  // the pool never reads `runner` itself
        Gate asking;
        std::atomic<int> answer{0};
        std::atomic<bool> asked{false};
        bool finished = false;
        runner->Start(
            1,
            [&](size_t) {
                asking.Pass();  // already open: only counts
                answer = asker->Ask<int>(
                    [&] {
                        asked = true;
                        return 7;
                    },
                    -1);
            },
            {}, [&] { finished = true; });
        asking.Open();
        asking.WaitFor(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the question is on its way
        switch (c.end) {
            case End::CancelUnattended:
                runner->Cancel();
                break;
            case End::CancelAskingOwner:
                runner->Cancel(AfterCancel::AskOwner);
                break;
            case End::Destroy:
                runner.reset();  // with the question waiting: must not deadlock
                break;
        }
        if (runner) {
            ASSERT_TRUE(SpinUntil([&] { return finished; }));
        } else {
            QCoreApplication::processEvents();
            EXPECT_FALSE(finished);
        }
        EXPECT_EQ(answer.load(), c.answer) << int(c.end);
        EXPECT_EQ(asked.load(), c.answer == 7);
    }
}

// Asked after a cancel: the unattended answer at once, the question unasked.
TEST(BatchRunner, QuestionAfterCancelIsNotAsked) {
    QObject owner;
    BatchRunner runner(&owner, 1);
    int answer = 0;
    bool asked = false, finished = false;
    runner.Start(
        1,
        [&](size_t) {
            runner.Cancel();
            answer = runner.Ask<int>(
                [&] {
                    asked = true;
                    return 1;
                },
                -1);
        },
        {}, [&] { finished = true; });
    ASSERT_TRUE(SpinUntil([&] { return finished; }));
    EXPECT_EQ(answer, -1);
    EXPECT_FALSE(asked);
}

// Destroyed while items run: those in progress end, no further one starts,
// nothing is called back; the same when the owner goes first.
TEST(BatchRunner, DestructionWhileItemsRun) {
    for (const bool ownerFirst : {false, true}) {
        auto owner = std::make_unique<QObject>();
        auto runner = std::make_unique<BatchRunner>(owner.get(), 2);
        Gate gate;
        std::atomic<int> started{0}, ended{0};
        int callbacks = 0;
        runner->Start(
            100,
            [&](size_t) {
                ++started;
                gate.Pass();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++ended;
            },
            [&](size_t) { ++callbacks; }, [&] { ++callbacks; });
        gate.WaitFor(2);
        gate.Open();
        if (ownerFirst) {
            owner.reset();
            while (ended < started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QCoreApplication::processEvents();
        }
        runner.reset();
        EXPECT_EQ(ended.load(), started.load());
        EXPECT_LT(started.load(), 100);
        QCoreApplication::processEvents();
        EXPECT_EQ(callbacks, 0) << (ownerFirst ? "owner first" : "runner first");
    }
}

// A callback may destroy the runner it came from.
TEST(BatchRunner, ACallbackMayDestroyItsRunner) {
    QObject owner;
    auto runner = std::make_unique<BatchRunner>(&owner, 2);
    int taken = 0;
    runner->Start(
        10, [](size_t) {},
        [&](size_t) {
            ++taken;
            runner.reset();
        });
    ASSERT_TRUE(SpinUntil([&] { return !runner; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(taken, 1);
}

// Runners on one shared pool take turns an item at a time: a batch started
// behind a long one does not wait for its end, every item of both runs once
// and each completes once; a runner destroyed with items left still ends.
TEST(BatchRunner, RunnersOnASharedPoolTakeTurns) {
    QObject owner;
    auto pool = std::make_shared<WorkerPool>(1, quill::WorkerPriority::Normal);
    BatchRunner first(&owner, pool), second(&owner, pool);
    StartLog log;  // 0..99 the first runner's items, 1000.. the second's
    std::vector<std::atomic<int>> seen(110);
    int finished = 0;
    // The first batch's first item waits until the second batch is queued
    // too, however the machine schedules this thread.
    Gate bothStarted;
    first.Start(
        100,
        [&](size_t i) {
            if (i == 0) bothStarted.Pass();
            log.Add(i);
            ++seen[i];
        },
        {}, [&] { ++finished; });
    second.Start(
        10,
        [&](size_t i) {
            log.Add(1000 + i);
            ++seen[100 + i];
        },
        {}, [&] { ++finished; });
    bothStarted.Open();
    ASSERT_TRUE(SpinUntil([&] { return finished == 2; }));
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& n) { return n == 1; }));
    const std::vector<size_t> started = log.Started();
    const auto lastOfSecond = std::find(started.begin(), started.end(), size_t(1009));
    ASSERT_NE(lastOfSecond, started.end());
    EXPECT_LT(lastOfSecond - started.begin(), 40) << "the second batch waited for the first";

    auto doomed = std::make_unique<BatchRunner>(&owner, pool);
    Gate gate;
    doomed->Start(50, [&](size_t) { gate.Pass(); });
    gate.WaitFor(1);
    gate.Open();
    doomed.reset();  // waits for the item in progress only
    QCoreApplication::processEvents();
}

}  // namespace
