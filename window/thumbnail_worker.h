#pragma once
// One folder load: obtains the thumbnails of its sorted file list on the
// batch runner's pool behind a progress window, and then tidies the
// picture store.
//
// Threads: the pool threads read the file list, the settings copied at the
// start, the shared range of cells that want pixels and the picture store,
// and never touch a widget; everything else, the callbacks included, runs
// on the user-interface thread.

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "batch_runner.h"
#include "thumbnail_builder.h"
#include "thumbnail_store.h"
#include "worker_pool.h"

class QWidget;
class TLanguage;
class TProgressWindow;

namespace quill {

// The indices first..last-1 of the grid whose pictures are kept decoded:
// set by the user-interface thread, read by the pool.
class CellRange {
public:
    void Set(size_t first, size_t last);
    bool Contains(size_t index) const;

private:
    mutable std::mutex lock_;
    size_t first_ = 0, last_ = 0;
};

}  // namespace quill

// Every file's outcome is handed to OnThumbnail, taken in batches between
// the window's painting and input; OnTerminate runs exactly once, after the
// last of them (when all are done, or after a cancel once the files already
// started are done). Files start in list order unless Prioritize() moves
// some ahead; a cancel starts no further file. The progress window leaves
// the activation to the main window, whose grid scrolls meanwhile.
class TAsyncProgressWindowThumb : public QObject {
    Q_OBJECT
public:
    // `folder` (as stored) and, with `subfolders`, the folders of the files
    // found: the folders whose entries of files gone are dropped from the
    // store at the end.
    TAsyncProgressWindowThumb(QWidget* owner, TLanguage& language, QStringList Lines,
                              const TThumbnailSettings& settings, std::shared_ptr<quill::PictureStore> store,
                              std::shared_ptr<const quill::CellRange> pixelCells, std::string folder,
                              bool subfolders, std::shared_ptr<quill::WorkerPool> workers);
    // Cancels and waits for the files in progress; no callback runs any more.
    ~TAsyncProgressWindowThumb() override;

    void Start();
    // Asks the running load to stop, as the cancel button does.
    void Cancel();
    // The files of `indices` not started yet start next, in that order.
    void Prioritize(const std::vector<size_t>& indices);
    bool Terminated() const { return FTerminated; }

    const QStringList& Lines() const { return FLines; }
    TProgressWindow* ProgressWindow() const { return FProgressWindow.get(); }
    // Files taken in so far, and how many of them came from the store.
    int Done() const { return FDone; }
    int FromStore() const { return FFromStore; }

    // AIndex is the file's place in Lines(); the result has pixels when the
    // file's cell was in the pixel range as it was built.
    std::function<void(int AIndex, quill::ObtainedThumbnail result)> OnThumbnail;
    std::function<void(TAsyncProgressWindowThumb* Sender)> OnTerminate;

private:
    quill::ObtainedThumbnail ProcessLine(size_t AIndex);  // pool thread
    void TidyStore();                                     // pool thread
    void TakeThumbnail(int AIndex, quill::ObtainedThumbnail result);
    void LoopFinished();

    const QStringList FLines;
    std::unique_ptr<TProgressWindow> FProgressWindow;
    const TThumbnailSettings FSettings;
    const std::shared_ptr<quill::PictureStore> FStore;
    const std::shared_ptr<const quill::CellRange> FPixelCells;
    const std::string FFolder;
    const bool FSubfolders;
    bool FTerminated = false;
    int FDone = 0, FFromStore = 0;
    // Last: it goes first, waiting for the builders that read the members above.
    quill::BatchRunner FRunner;
};
