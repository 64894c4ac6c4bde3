/*
 * Runs one batch of thumbnail pages at a time on the shared pool. A new request cancels the
 * running batch and waits in next_ until BatchFinished starts it. A generation counter, bumped
 * only by Stop, discards late results from stopped batches.
 */
#include "thumbnail_pager.h"

namespace quill {

ThumbnailPager::ThumbnailPager(QObject* owner, std::shared_ptr<WorkerPool> workers)
    : runner_(owner, std::move(workers)) {}

void ThumbnailPager::Request(std::vector<Page> pages, const TThumbnailSettings& settings,
                             std::shared_ptr<PictureStore> store) {
    // A request still waiting is replaced, not queued behind the new one.
    next_.reset();
    if (runner_.Busy()) runner_.Cancel();
    if (pages.empty()) return;
    Batch batch{std::move(pages), settings, std::move(store)};
    // The running batch stops after its pages in progress; this one follows.
    if (runner_.Busy())
        next_ = std::move(batch);
    else
        StartBatch(std::move(batch));
}

void ThumbnailPager::Stop() {
    ++generation_;
    next_.reset();
    if (runner_.Busy()) runner_.Cancel();
}

void ThumbnailPager::StartBatch(Batch batch) {
    // Shared with the pool threads, which read it only.
    const auto running = std::make_shared<const Batch>(std::move(batch));
    // This is captured by value, so each result compares the generation at the batch's start with
    // the current one. Request does not bump it, so pages in progress still arrive.
    const unsigned generation = generation_;
    runner_.StartWithResults<ObtainedThumbnail>(
        running->pages.size(),
        [running](size_t i) {
            // Passing true asks for the thumbnail's pixels, not only the photo's size and state.
            return ObtainThumbnail(*running->store, running->pages[i].path, running->settings, true);
        },
        [this, running, generation](size_t i, ObtainedThumbnail result) {
            if (generation == generation_ && onPage) onPage(running->pages[i], std::move(result));
        },
        [this] { BatchFinished(); });
}

void ThumbnailPager::BatchFinished() {
    // After Stop, or a request with no pages, next_ is empty and the pager goes idle.
    if (!next_) return;
    Batch next = std::move(*next_);
    next_.reset();
    StartBatch(std::move(next));
}

}  // namespace quill
