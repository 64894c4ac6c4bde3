#include "thumbnail_pager.h"

TThumbnailPager::TThumbnailPager(QObject* owner) : FRunner(owner) {}

void TThumbnailPager::Request(std::vector<TPage> pages, const TThumbnailSettings& settings,
                              std::shared_ptr<quill::PictureStore> store) {
    FNext.reset();
    if (FRunner.Busy()) FRunner.Cancel();
    if (pages.empty()) return;
    TBatch batch{std::move(pages), settings, std::move(store)};
    // The running batch stops after its pages in progress; this one follows.
    if (FRunner.Busy())
        FNext = std::move(batch);
    else
        StartBatch(std::move(batch));
}

void TThumbnailPager::Stop() {
    ++FGeneration;
    FNext.reset();
    if (FRunner.Busy()) FRunner.Cancel();
}

void TThumbnailPager::StartBatch(TBatch batch) {
    // Shared with the pool threads, which read it only.
    const auto running = std::make_shared<const TBatch>(std::move(batch));
    const unsigned generation = FGeneration;
    FRunner.StartWithResults<quill::TObtainedThumbnail>(
        running->Pages.size(),
        [running](size_t i) {
            return quill::ObtainThumbnail(*running->Store, running->Pages[i].Path, running->Settings, true);
        },
        [this, running, generation](size_t i, quill::TObtainedThumbnail result) {
            if (generation == FGeneration && OnPage) OnPage(running->Pages[i], std::move(result));
        },
        [this] { BatchFinished(); });
}

void TThumbnailPager::BatchFinished() {
    if (!FNext) return;
    TBatch next = std::move(*FNext);
    FNext.reset();
    StartBatch(std::move(next));
}
