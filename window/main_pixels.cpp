// The pixels of the grid: which photos hold a decoded thumbnail (the cells
// in view and a margin around them), the pager that brings them back from
// the picture store as cells come into view, and the priority a running
// load gives to the cells in view.

#include <algorithm>

#include "main.h"

namespace {

using quill::TPhotoState;

}  // namespace

void TFormQuill::SetUpPixels() {
    FPager = std::make_unique<TThumbnailPager>(this);
    FPager->OnPage = [this](const TThumbnailPager::TPage& page, quill::TObtainedThumbnail result) {
        TakePage(page, std::move(result));
    };
    // Asks for pages once per pass of the event loop, however many results ask.
    FPagesTimer.setSingleShot(true);
    FPagesTimer.setInterval(0);
    connect(&FPagesTimer, &QTimer::timeout, this, &TFormQuill::RequestPages);
}

void TFormQuill::GridViewChanged() {
    if (FPager) UpdatePixelRange();
}

void TFormQuill::UpdatePixelRange() {
    const size_t n = Images.size();
    const size_t cols = size_t(DrawGrid->ColCount());
    const size_t rows = size_t(DrawGrid->RowsInView());
    const size_t top = size_t(DrawGrid->TopRow());
    const size_t margin = size_t(kPixelMarginScreens) * rows;
    const size_t first = std::min(n, (top > margin ? top - margin : 0) * cols);
    const size_t last = std::min(n, (top + rows + margin) * cols);
    for (size_t i = FPixelFirst; i < std::min(FPixelLast, n); ++i)
        if (i < first || i >= last) Images[i].Thumbnail.reset();
    FPixelFirst = first;
    FPixelLast = last;
    FPixelCells->Set(first, last);

    if (FThumbWorker) {
        // The load does the cells in view next.
        std::vector<size_t> inView;
        for (size_t i = std::min(n, top * cols); i < std::min(n, (top + rows) * cols); ++i)
            if (Images[i].State == TPhotoState::Pending) inView.push_back(i);
        if (!inView.empty()) FThumbWorker->Prioritize(inView);
    }
    RequestPages();
}

std::vector<size_t> TFormQuill::CellsInViewFirst() const {
    const size_t cols = size_t(DrawGrid->ColCount());
    const size_t viewFirst = std::clamp(size_t(DrawGrid->TopRow()) * cols, FPixelFirst, FPixelLast);
    std::vector<size_t> cells;
    cells.reserve(FPixelLast - FPixelFirst);
    // The view and below it, then above it, nearest first.
    for (size_t i = viewFirst; i < FPixelLast; ++i) cells.push_back(i);
    for (size_t i = viewFirst; i-- > FPixelFirst;) cells.push_back(i);
    return cells;
}

void TFormQuill::RequestPages() {
    if (!FPager) return;
    std::vector<TThumbnailPager::TPage> pages;
    for (const size_t i : CellsInViewFirst()) {
        const TImageEntry& entry = Images[i];
        if (entry.State == TPhotoState::Ready && !entry.Thumbnail) pages.push_back({i, entry.Path});
    }
    FPager->Request(std::move(pages), FImagesSettings, Pictures());
}

void TFormQuill::TakePage(const TThumbnailPager::TPage& page, quill::TObtainedThumbnail result) {
    // The list changed meanwhile (a deletion, a rename): asked for again if still needed.
    if (page.Index >= Images.size() || Images[page.Index].Path != page.Path) return;
    if (Images[page.Index].State != TPhotoState::Ready) return;
    TakeObtained(page.Index, result);
}

bool TFormQuill::TakeObtained(size_t index, quill::TObtainedThumbnail& result) {
    TImageEntry& entry = Images[index];
    entry.State = result.State;
    entry.Orientation = result.Orientation;
    entry.PixelSize = result.PixelSize;
    if (result.Thumbnail && InPixelRange(index))
        entry.Thumbnail = std::move(result.Thumbnail);
    else if (entry.State != TPhotoState::Ready || !result.FromStore)
        entry.Thumbnail.reset();  // kept from before a refresh, and the photo changed
    const int cols = DrawGrid->ColCount();
    DrawGrid->InvalidateCell(int(index % size_t(cols)), int(index / size_t(cols)));
    return entry.State == TPhotoState::Ready && !entry.Thumbnail && InPixelRange(index);
}
