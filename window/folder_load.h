#pragma once
// The folder load of the main window and the pixels of its grid: the
// thumbnail worker that fills the photo list, the range of cells that hold
// decoded pixels (those in view and a margin around them), the pager that
// brings pixels back from the picture store as cells come into view, the
// picture store itself and the pool that the load and the pager share, and
// the measurements of a load (the first screen, the stalls).
//
// The window runs the steps a person sees (the file search, the status bar,
// the choice after the load) and calls in here; this part fills the list
// and its pixels. Threads: everything here runs on the user-interface
// thread; the worker and the pager run their files on the pool and hand
// the results back to this thread (thumbnail_worker.h, thumbnail_pager.h).

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "jpeg_failure.h"
#include "settings_schema.h"
#include "stall_watch.h"
#include "thumbnail_builder.h"
#include "thumbnail_pager.h"
#include "thumbnail_store.h"
#include "thumbnail_worker.h"

Q_DECLARE_LOGGING_CATEGORY(lcLoad)

class QWidget;
class TDrawGrid;
class TLanguage;

// A file that a load left out because it could not be read, and why.
struct TUnreadablePhoto {
    QString Path;
    quill::jpeg::JpegFailure Failure = quill::jpeg::JpegFailure::Unknown;
};

namespace quill {

class PhotoList;

class FolderLoad : public QObject {
    Q_OBJECT
public:
    // Screens of cells above and below the view whose pixels are kept.
    static constexpr int kPixelMarginScreens = 2;

    // What the next load's end chooses and says, for a command that changed
    // the folder (an undo that brought photos back from the trash).
    struct AfterLoad {
        QStringList choose;
        QString status, statusTip;
    };

    // `window` owns the progress windows; the list, the grid and the
    // language outlive this part.
    FolderLoad(QWidget* window, PhotoList& photos, TDrawGrid& grid, TLanguage& language);
    ~FolderLoad() override;

    // The compressed pictures: the thumbnail cache (at most `limitBytes`),
    // or memory where it cannot store; opened on first use.
    std::shared_ptr<PictureStore> Pictures();
    void SetPictureLimit(int64_t limitBytes) { pictureLimit_ = limitBytes; }

    // ---- one load
    // A load begins: its clock and stall watch start, pixels asked for the
    // old list come in no more.
    void Begin();
    // The list becomes a photo per file, in this order, empty until its
    // thumbnail comes; a photo shown before at the same `settings` keeps
    // its pixels until its file has been looked at again.
    void Fill(const QStringList& files, const TThumbnailSettings& settings);
    // Makes the worker for the files of Fill() (`folder` and `subfolders`
    // as searched) and watches the first screen; Run() starts it. Its end
    // calls `onTerminate`.
    void Prepare(QStringList files, const QString& folder, bool subfolders,
                 std::function<void(TAsyncProgressWindowThumb*)> onTerminate);
    void Run();
    TAsyncProgressWindowThumb* Worker() const { return worker_; }
    void Cancel();
    // The completion step's part: files that could not be read, and after
    // a cancel those not reached, drop out of the list; the others keep
    // their order.
    void DropUnshown();
    // The end of the completion step: the measurements are written and the
    // worker goes once this step has returned. Emits Finished().
    void Ended(TAsyncProgressWindowThumb* worker);
    // Cancels the running load. With `waitForEnd` its completion step runs
    // inside this call (events are handled meanwhile); without, or when
    // the step has run already, nothing of the load is taken in any more.
    // True when the load was dropped without its completion step.
    bool Stop(bool waitForEnd);
    // What Fill()'s pictures were made for.
    const TThumbnailSettings& ListSettings() const { return listSettings_; }
    // The files the last load left out because they could not be read.
    const std::vector<TUnreadablePhoto>& Unreadable() const { return unreadable_; }

    // The folder that waits for the running load to end ("" for none); a
    // new one drops what a command wanted after the running load.
    const QString& FolderAfterLoad() const { return folderAfterLoad_; }
    void SetFolderAfterLoad(const QString& folder);
    QString TakeFolderAfterLoad() { return std::exchange(folderAfterLoad_, QString()); }
    const AfterLoad& After() const { return after_; }
    void SetAfterLoad(AfterLoad after) { after_ = std::move(after); }
    AfterLoad TakeAfterLoad() { return std::exchange(after_, AfterLoad()); }

    // ---- pixels
    // The image indices first..last-1 whose thumbnails are kept decoded.
    std::pair<size_t, size_t> PixelRange() const { return {pixelFirst_, pixelLast_}; }
    // The grid scrolled or changed its size.
    void GridViewChanged();
    // The range follows the view; a running load does the cells in view
    // next, and the pager is asked for the pixels missing.
    void UpdatePixelRange();
    // The list lost photos (a deletion): kept pixels may be anywhere in it.
    void PhotosMoved();
    // Takes what was learnt of the photo at `index`, its pixels only inside
    // the range; true when its cell is in the range and still has none.
    bool TakeObtained(size_t index, ObtainedThumbnail& result);
    // The list empties (the window closes).
    void Clear();
    // Stops the pager for good (the window closes).
    void StopPager() { pager_.reset(); }

signals:
    // A load's completion step has ended.
    void Finished();

private:
    bool InPixelRange(size_t index) const { return index >= pixelFirst_ && index < pixelLast_; }
    // The cells in view, top to bottom, then the margin below and above.
    std::vector<size_t> CellsInViewFirst() const;
    void RequestPages();
    void TakePage(const ThumbnailPager::Page& page, ObtainedThumbnail result);
    void AddThumbnail(int index, ObtainedThumbnail result);
    void StartFirstScreenWatch();
    void FirstScreenCellDone(size_t index);
    void TellFirstScreen();

    QWidget* const window_;
    PhotoList& photos_;
    TDrawGrid& grid_;
    TLanguage& language_;
    QPointer<TAsyncProgressWindowThumb> worker_;
    QElapsedTimer clock_;
    int64_t pictureLimit_ = int64_t(settings::kThumbnailCacheLimitMB.defaultValue) << 20;
    std::shared_ptr<PictureStore> pictures_;
    TThumbnailSettings listSettings_;
    size_t pixelFirst_ = 0, pixelLast_ = 0;
    std::shared_ptr<CellRange> pixelCells_ = std::make_shared<CellRange>();
    std::shared_ptr<WorkerPool> workers_;
    std::unique_ptr<ThumbnailPager> pager_;
    QTimer pagesTimer_;
    // The cells in view when the load started, and how many of them wait.
    size_t firstScreenEnd_ = 0, firstScreenLeft_ = 0;
    bool firstScreenTold_ = true;
    StallWatch stalls_{lcLoad, QStringLiteral("the load")};
    std::vector<TUnreadablePhoto> unreadable_;
    QString folderAfterLoad_;
    AfterLoad after_;
};

}  // namespace quill
