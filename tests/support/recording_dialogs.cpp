#include "recording_dialogs.h"

namespace quilltest {

void RecordingDialogs::AnswerNext(DialogResult result, bool suppress) {
    const std::lock_guard<std::mutex> lock(lock_);
    queued_.push_back({result, suppress});
}

void RecordingDialogs::AnswerAlways(DialogResult result, bool suppress) {
    AnswerWith([answer = DialogAnswer{result, suppress}](const DialogRequest&, QObject*) { return answer; });
}

void RecordingDialogs::AnswerWith(Answerer answerer) {
    const std::lock_guard<std::mutex> lock(lock_);
    answerer_ = std::move(answerer);
}

DialogAnswer RecordingDialogs::Ask(const DialogRequest& request, QObject* owner) {
    Answerer answerer;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        records_.push_back({true, request});
        if (!queued_.empty()) {
            const DialogAnswer answer = queued_.front();
            queued_.pop_front();
            return answer;
        }
        answerer = answerer_;
    }
    if (answerer) return answerer(request, owner);
    return {request.unattendedResult, false};
}

void RecordingDialogs::Show(const DialogRequest& request, QObject*) {
    const std::lock_guard<std::mutex> lock(lock_);
    records_.push_back({false, request});
}

std::vector<DialogRequest> RecordingDialogs::Asked() const { return Select(true, false); }
std::vector<DialogRequest> RecordingDialogs::Shown() const { return Select(false, true); }
std::vector<DialogRequest> RecordingDialogs::Requests() const { return Select(true, true); }

std::vector<DialogRequest> RecordingDialogs::Select(bool asked, bool shown) const {
    const std::lock_guard<std::mutex> lock(lock_);
    std::vector<DialogRequest> selected;
    for (const Record& r : records_)
        if (r.asked ? asked : shown) selected.push_back(r.request);
    return selected;
}

}  // namespace quilltest
