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

class RecordingDialogs : public Dialogs {
public:
    using Answerer = std::function<DialogAnswer(const DialogRequest& request, QObject* owner)>;

    // Queued answers go first, one a question; then the fixed answer or the
    // answerer, whichever was set last; without either, the question's
    // unattended answer.
    void AnswerNext(DialogResult result, bool suppress = false);
    void AnswerAlways(DialogResult result, bool suppress = false);
    // Called without the lock held: it may wait for another thread that asks.
    void AnswerWith(Answerer answerer);

    DialogAnswer Ask(const DialogRequest& request, QObject* owner) override;
    void Show(const DialogRequest& request, QObject* owner) override;

    std::vector<DialogRequest> Asked() const;
    std::vector<DialogRequest> Shown() const;
    // Questions and messages together, in the order they came.
    std::vector<DialogRequest> Requests() const;

private:
    struct Record {
        bool asked;
        DialogRequest request;
    };
    std::vector<DialogRequest> Select(bool asked, bool shown) const;

    mutable std::mutex lock_;
    std::vector<Record> records_;
    std::deque<DialogAnswer> queued_;
    Answerer answerer_;
};

}  // namespace quilltest
