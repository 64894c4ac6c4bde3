// The pixels of the grid: which photos hold a decoded thumbnail (the cells
// in view and a margin around them), the pager that brings them back from
// the picture store as cells come into view, and the priority a running
// load gives to the cells in view.

#include <algorithm>

#include "main.h"

namespace {

using quill::PhotoState;

}  // namespace

void TFormQuill::SetUpPixels() {
    // The load and the pager take turns on the same threads, which give way
    // to the window's thread.
    FWorkers = std::make_shared<quill::WorkerPool>(0, quill::WorkerPriority::Background);
    FPager = std::make_unique<quill::ThumbnailPager>(this, FWorkers);
    FPager->onPage = [this](const quill::ThumbnailPager::Page& page, quill::ObtainedThumbnail result) {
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
    const size_t n = FPhotos.Count();
    const int rows = DrawGrid->RowsInView();
    const int top = DrawGrid->TopRow();
    const int margin = kPixelMarginScreens * rows;
    // The first item of a row, within the list.
    const auto rowStart = [&](int row) {
        return std::min(n, size_t(DrawGrid->IndexOfCell(0, std::max(0, row))));
    };
    const size_t first = rowStart(top - margin);
    const size_t last = rowStart(top + rows + margin);
    for (size_t i = FPixelFirst; i < std::min(FPixelLast, n); ++i)
        if (i < first || i >= last) FPhotos.At(i).Thumbnail.reset();
    FPixelFirst = first;
    FPixelLast = last;
    FPixelCells->Set(first, last);

    if (FThumbWorker) {
        // The load does the cells in view next.
        std::vector<size_t> inView;
        for (size_t i = rowStart(top); i < rowStart(top + rows); ++i)
            if (FPhotos.At(i).State == PhotoState::Pending) inView.push_back(i);
        if (!inView.empty()) FThumbWorker->Prioritize(inView);
    }
    RequestPages();
}

std::vector<size_t> TFormQuill::CellsInViewFirst() const {
    const size_t viewFirst =
        std::clamp(size_t(DrawGrid->IndexOfCell(0, DrawGrid->TopRow())), FPixelFirst, FPixelLast);
    std::vector<size_t> cells;
    cells.reserve(FPixelLast - FPixelFirst);
    // The view and below it, then above it, nearest first.
    for (size_t i = viewFirst; i < FPixelLast; ++i) cells.push_back(i);
    for (size_t i = viewFirst; i-- > FPixelFirst;) cells.push_back(i);
    return cells;
}

void TFormQuill::RequestPages() {
    if (!FPager) return;
    std::vector<quill::ThumbnailPager::Page> pages;
    for (const size_t i : CellsInViewFirst()) {
        const TImageEntry& entry = FPhotos.At(i);
        if (entry.State == PhotoState::Ready && !entry.Thumbnail) pages.push_back({i, entry.Path});
    }
    FPager->Request(std::move(pages), FImagesSettings, Pictures());
}

void TFormQuill::TakePage(const quill::ThumbnailPager::Page& page, quill::ObtainedThumbnail result) {
    // The list changed meanwhile (a deletion, a rename): asked for again if still needed.
    if (page.index >= FPhotos.Count() || FPhotos.At(page.index).Path != page.path) return;
    if (FPhotos.At(page.index).State != PhotoState::Ready) return;
    TakeObtained(page.index, result);
}

bool TFormQuill::TakeObtained(size_t index, quill::ObtainedThumbnail& result) {
    TImageEntry& entry = FPhotos.At(index);
    entry.State = result.state;
    entry.Failure = result.failure;
    entry.Orientation = result.orientation;
    entry.PixelSize = result.pixelSize;
    if (result.thumbnail && InPixelRange(index))
        entry.Thumbnail = std::move(result.thumbnail);
    else if (entry.State != PhotoState::Ready || !result.fromStore)
        entry.Thumbnail.reset();  // kept from before a refresh, and the photo changed
    const QPoint cell = DrawGrid->CellOfIndex(index);
    DrawGrid->InvalidateCell(cell.x(), cell.y());
    return entry.State == PhotoState::Ready && !entry.Thumbnail && InPixelRange(index);
}
