#pragma once
// A question layer for the tests: records every question and message and
// answers from a script. Pool threads ask too, so every member is safe to
// call from any thread.

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "user_dialogs.h"

namespace quilltest {

class RecordingDialogs : public TUserDialogs {
public:
    using Answerer = std::function<TDialogAnswer(const TDialogRequest& request, QObject* owner)>;

    // Queued answers go first, one a question; then the fixed answer or the
    // answerer, whichever was set last; without either, the question's
    // unattended answer.
    void AnswerNext(TDialogResult result, bool suppress = false);
    void AnswerAlways(TDialogResult result, bool suppress = false);
    // Called without the lock held: it may wait for another thread that asks.
    void AnswerWith(Answerer answerer);

    TDialogAnswer Ask(const TDialogRequest& request, QObject* owner) override;
    void Show(const TDialogRequest& request, QObject* owner) override;

    std::vector<TDialogRequest> Asked() const;
    std::vector<TDialogRequest> Shown() const;
    // Questions and messages together, in the order they came.
    std::vector<TDialogRequest> Requests() const;

private:
    struct Record {
        bool asked;
        TDialogRequest request;
    };
    std::vector<TDialogRequest> Select(bool asked, bool shown) const;

    mutable std::mutex lock_;
    std::vector<Record> records_;
    std::deque<TDialogAnswer> queued_;
    Answerer answerer_;
};

}  // namespace quilltest
