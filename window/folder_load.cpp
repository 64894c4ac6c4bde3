#include "folder_load.h"

#include <QEventLoop>
#include <algorithm>
#include <unordered_map>

#include "grid.h"
#include "native_path.h"
#include "photo_list.h"

Q_LOGGING_CATEGORY(lcLoad, "quill.load", QtInfoMsg)

namespace quill {

FolderLoad::FolderLoad(QWidget* window, PhotoList& photos, TDrawGrid& grid, TLanguage& language)
    : window_(window), photos_(photos), grid_(grid), language_(language) {
    // The load and the pager take turns on the same threads, which give way
    // to the window's thread.
    workers_ = std::make_shared<WorkerPool>(0, WorkerPriority::Background);
    pager_ = std::make_unique<ThumbnailPager>(this, workers_);
    pager_->onPage = [this](const ThumbnailPager::Page& page, ObtainedThumbnail result) {
        TakePage(page, std::move(result));
    };
    // Asks for pages once per pass of the event loop, however many results ask.
    pagesTimer_.setSingleShot(true);
    pagesTimer_.setInterval(0);
    connect(&pagesTimer_, &QTimer::timeout, this, &FolderLoad::RequestPages);
}

FolderLoad::~FolderLoad() = default;

std::shared_ptr<PictureStore> FolderLoad::Pictures() {
    if (!pictures_)
        pictures_ = std::make_shared<PictureStore>(
            std::make_unique<ThumbnailCache>(ThumbnailCache::DefaultPath(), pictureLimit_), pictureLimit_);
    return pictures_;
}

// ---------------------------------------------------------------- one load

void FolderLoad::Begin() {
    clock_.start();
    stalls_.Start();
    // Pixels asked for the old list come in no more.
    if (pager_) pager_->Stop();
}

void FolderLoad::Fill(const QStringList& files, const TThumbnailSettings& settings) {
    // A photo shown again at the same cell size keeps its pixels until its
    // file has been looked at again: a refresh does not blank the grid.
    std::unordered_map<QString, std::unique_ptr<TGPBitmapEx>> shown;
    if (settings == listSettings_)
        for (TImageEntry& entry : photos_)
            if (entry.Thumbnail && entry.State == PhotoState::Ready)
                shown.emplace(entry.Path, std::move(entry.Thumbnail));
    PhotoList::Entries photos;
    photos.reserve(size_t(files.size()));
    for (const QString& file : files) {
        TImageEntry entry;
        entry.Path = file;
        if (const auto found = shown.find(file); found != shown.end()) {
            entry.Thumbnail = std::move(found->second);
            entry.Orientation = entry.Thumbnail->Orientation;
        }
        photos.push_back(std::move(entry));
    }
    photos_.Assign(std::move(photos));
    listSettings_ = settings;
    PhotosMoved();
}

void FolderLoad::Prepare(QStringList files, const QString& folder, bool subfolders,
                         std::function<void(TAsyncProgressWindowThumb*)> onTerminate) {
    auto* worker =
        new TAsyncProgressWindowThumb(window_, language_, std::move(files), listSettings_, Pictures(),
                                      pixelCells_, NativePath(folder), subfolders, workers_);
    worker->OnThumbnail = [this](int AIndex, ObtainedThumbnail result) {
        AddThumbnail(AIndex, std::move(result));
    };
    worker->OnTerminate = std::move(onTerminate);
    worker_ = worker;
    StartFirstScreenWatch();
}

void FolderLoad::Run() { worker_->Start(); }

void FolderLoad::Cancel() {
    if (worker_) worker_->Cancel();
}

void FolderLoad::AddThumbnail(int index, ObtainedThumbnail result) {
    const TImageEntry* entry = photos_.Photo(index);
    if (!worker_ || !entry) return;
    // Scrolled meanwhile: the pager brings the pixels.
    if (!entry->Changed && TakeObtained(size_t(index), result)) pagesTimer_.start();
    FirstScreenCellDone(size_t(index));
}

void FolderLoad::DropUnshown() {
    unreadable_.clear();
    for (const TImageEntry& entry : std::as_const(photos_))
        if (entry.State == PhotoState::Unreadable) unreadable_.push_back({entry.Path, entry.Failure});
    photos_.RemoveIf([](const TImageEntry& entry) { return entry.State != PhotoState::Ready; });
    PhotosMoved();
}

void FolderLoad::Ended(TAsyncProgressWindowThumb* worker) {
    if (!firstScreenTold_) TellFirstScreen();
    qCDebug(lcLoad).noquote() << QStringLiteral("loaded %1 of %2 files in %3 ms (%4 from cache)")
                                     .arg(photos_.Count())
                                     .arg(worker->Lines().size())
                                     .arg(clock_.elapsed())
                                     .arg(worker->FromStore());
    stalls_.Stop();
    // The worker goes with its progress window once this step has returned.
    worker_ = nullptr;
    worker->deleteLater();
    emit Finished();
}

bool FolderLoad::Stop(bool waitForEnd) {
    folderAfterLoad_.clear();
    if (!worker_) return false;
    worker_->Cancel();
    if (waitForEnd && worker_) {
        // The files already started finish; their thumbnails come in and the
        // completion step runs, all inside this loop.
        QEventLoop loop;
        connect(this, &FolderLoad::Finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!worker_) return false;
    // The window is going away: nothing of the load is taken in any more.
    TAsyncProgressWindowThumb* worker = worker_;
    worker_ = nullptr;
    worker->OnThumbnail = nullptr;
    worker->OnTerminate = nullptr;
    delete worker;
    return true;
}

void FolderLoad::SetFolderAfterLoad(const QString& folder) {
    folderAfterLoad_ = folder;
    // What a command wanted to choose and say after the running load does
    // not belong to another folder.
    after_ = AfterLoad();
}

// ---------------------------------------------------------------- measurements

// The first screen: the cells in view when the load starts.
void FolderLoad::StartFirstScreenWatch() {
    const int top = grid_.TopRow();
    firstScreenEnd_ = std::min(photos_.Count(), size_t(grid_.IndexOfCell(0, top + grid_.RowsInView())));
    firstScreenLeft_ = firstScreenEnd_ - std::min(firstScreenEnd_, size_t(grid_.IndexOfCell(0, top)));
    firstScreenTold_ = false;
    if (firstScreenLeft_ == 0) TellFirstScreen();
}

void FolderLoad::FirstScreenCellDone(size_t index) {
    if (firstScreenTold_ || index >= firstScreenEnd_) return;
    if (--firstScreenLeft_ == 0) TellFirstScreen();
}

void FolderLoad::TellFirstScreen() {
    firstScreenTold_ = true;
    qCDebug(lcLoad).noquote() << QStringLiteral("first screen in %1 ms").arg(clock_.elapsed());
}

// ---------------------------------------------------------------- pixels

void FolderLoad::GridViewChanged() {
    if (pager_) UpdatePixelRange();
}

void FolderLoad::PhotosMoved() {
    pixelFirst_ = 0;
    pixelLast_ = photos_.Count();
}

void FolderLoad::Clear() {
    photos_.Assign({});
    pixelFirst_ = pixelLast_ = 0;
    pixelCells_->Set(0, 0);
}

void FolderLoad::UpdatePixelRange() {
    const size_t n = photos_.Count();
    const int rows = grid_.RowsInView();
    const int top = grid_.TopRow();
    const int margin = kPixelMarginScreens * rows;
    // The first item of a row, within the list.
    const auto rowStart = [&](int row) {
        return std::min(n, size_t(grid_.IndexOfCell(0, std::max(0, row))));
    };
    const size_t first = rowStart(top - margin);
    const size_t last = rowStart(top + rows + margin);
    for (size_t i = pixelFirst_; i < std::min(pixelLast_, n); ++i)
        if (i < first || i >= last) photos_.At(i).Thumbnail.reset();
    pixelFirst_ = first;
    pixelLast_ = last;
    pixelCells_->Set(first, last);

    if (worker_) {
        // The load does the cells in view next.
        std::vector<size_t> inView;
        for (size_t i = rowStart(top); i < rowStart(top + rows); ++i)
            if (photos_.At(i).State == PhotoState::Pending) inView.push_back(i);
        if (!inView.empty()) worker_->Prioritize(inView);
    }
    RequestPages();
}

std::vector<size_t> FolderLoad::CellsInViewFirst() const {
    const size_t viewFirst =
        std::clamp(size_t(grid_.IndexOfCell(0, grid_.TopRow())), pixelFirst_, pixelLast_);
    std::vector<size_t> cells;
    cells.reserve(pixelLast_ - pixelFirst_);
    // The view and below it, then above it, nearest first.
    for (size_t i = viewFirst; i < pixelLast_; ++i) cells.push_back(i);
    for (size_t i = viewFirst; i-- > pixelFirst_;) cells.push_back(i);
    return cells;
}

void FolderLoad::RequestPages() {
    if (!pager_) return;
    std::vector<ThumbnailPager::Page> pages;
    for (const size_t i : CellsInViewFirst()) {
        const TImageEntry& entry = photos_.At(i);
        if (entry.State == PhotoState::Ready && !entry.Thumbnail) pages.push_back({i, entry.Path});
    }
    pager_->Request(std::move(pages), listSettings_, Pictures());
}

void FolderLoad::TakePage(const ThumbnailPager::Page& page, ObtainedThumbnail result) {
    // The list changed meanwhile (a deletion, a rename): asked for again if still needed.
    const TImageEntry* entry = photos_.Photo((long long)page.index);
    if (!entry || entry->Path != page.path || entry->State != PhotoState::Ready) return;
    TakeObtained(page.index, result);
}

bool FolderLoad::TakeObtained(size_t index, ObtainedThumbnail& result) {
    TImageEntry& entry = photos_.At(index);
    entry.State = result.state;
    entry.Failure = result.failure;
    entry.Orientation = result.orientation;
    entry.PixelSize = result.pixelSize;
    if (result.thumbnail && InPixelRange(index))
        entry.Thumbnail = std::move(result.thumbnail);
    else if (entry.State != PhotoState::Ready || !result.fromStore)
        entry.Thumbnail.reset();  // kept from before a refresh, and the photo changed
    const QPoint cell = grid_.CellOfIndex(index);
    grid_.InvalidateCell(cell.x(), cell.y());
    return entry.State == PhotoState::Ready && !entry.Thumbnail && InPixelRange(index);
}

}  // namespace quill
