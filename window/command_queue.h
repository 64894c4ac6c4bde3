#pragma once
// The commands of the main window that change photos, run one at a time:
// a transform batch (transform_worker.h) or an undo or redo run
// (undo_run.h). A command given while a batch runs waits in a queue and
// runs after it, in order; each waits for the batch that the one before it
// started. Every change is recorded in the undo history, which this queue
// opens and keeps.
//
// Threads: everything here runs on the user-interface thread; the batch
// and the undo run do their files on the pools of batch runners and call
// back here. Nothing waits, except Stop(true) while the window closes,
// which handles events meanwhile.
//
// The queue knows the window only through CommandHost: what it asks of the
// photo list, the grid and the status bar.

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common.h"
#include "settings_schema.h"
#include "stall_watch.h"
#include "thumbnail_builder.h"
#include "thumbnail_store.h"
#include "undo_store.h"

Q_DECLARE_LOGGING_CATEGORY(lcTransform)

class QWidget;
class TAsyncProgressWindowRotate;  // transform_worker.h
class TLanguage;
class TUndoOutcome;    // undo_outcome.h
class TUndoRecording;  // undo_run.h
class TUndoRun;

namespace quill {

class BatchTransform;  // transform_worker.h

// What the queue asks of the window, on the user-interface thread.
struct CommandHost {
    // A photo of the batch went through: its new look, made for `madeFor`.
    std::function<void(const QString& file, ObtainedThumbnail thumbnail, const TThumbnailSettings& madeFor)>
        photoTransformed;
    // The batch ended: the window shows what became of it; the queue then
    // tells its errors.
    std::function<void(TAsyncProgressWindowRotate& batch)> batchEnded;
    // One entry of an undo or redo went through.
    std::function<void(const UndoEntry& entry, bool undo)> entryRestored;
    // An undo or redo ended: the window chooses and tells what it changed;
    // the queue then tells its errors.
    std::function<void(const TUndoOutcome& outcome)> undoEnded;
    // A folder load runs: its cells are filled by their places, which an
    // undo could move.
    std::function<bool()> loading;
    // A line for the status bar.
    std::function<void(const QString& text)> showStatus;
    // The enable rules of the window's actions are to run again.
    std::function<void()> actionsChanged;
};

// The window's options for one batch, read when it starts: the pool
// threads never read a widget.
struct BatchOptions {
    TransformOptions transform;
    // Ask before the turn trims edge pixels (once for the batch when the
    // person says so).
    bool cropWarning = false;
    // What the new pictures are made for, and where they are stored.
    TThumbnailSettings thumbnails;
    std::shared_ptr<PictureStore> pictures;
};

class CommandQueue : public QObject {
    Q_OBJECT
public:
    // `window` owns the progress windows and the dialogs.
    CommandQueue(QWidget* window, TLanguage& language, CommandHost host);
    ~CommandQueue() override;

    // ---- the queue
    // Starts a batch of the photos now (none must be running).
    void StartBatch(QStringList files, const BatchTransform& command, const BatchOptions& options);
    // True when a batch runs (or the window closes): the command is then
    // queued to run after the batch, or dropped while closing; false: the
    // caller runs it now.
    bool Defer(std::function<void()> command);
    // The transform batch that runs, if any.
    const std::vector<TAsyncProgressWindowRotate*>& Batches() const { return batches_; }
    // Commands given while a batch runs, waiting to run after it in order.
    size_t Queued() const { return queued_.size(); }
    // Drops the queued commands and cancels the running batch. Waiting, the
    // batch stops after its files in progress and ends as usual, events
    // being handled meanwhile; without waiting its results are dropped. The
    // photos changed before the stop can still be undone.
    void Stop(bool waitForCompletion);

    // ---- undo and redo
    // The size the history may take, for its opening.
    void SetHistoryLimitMB(int limitMB) { historyLimitMB_ = limitMB; }
    // The history, opened on first use; nullptr when it cannot be kept.
    std::shared_ptr<UndoStore> History();
    // A recording for the photos of one command, kept by RecordStep().
    std::shared_ptr<TUndoRecording> NewRecording();
    // `command`: a transform's number or one of the kUndo commands.
    void RecordStep(int command, std::vector<UndoEntry> entries);
    // Undoes (or redoes) the last step, unless a load runs; queued while a
    // batch runs.
    void StartUndo(bool undo);
    TUndoRun* RunningUndo() const { return undoRun_; }
    // The captions of Undo and Redo ("Undo Rotate Left (3 photos)") and
    // whether they can run now.
    QString UndoCaption() const;
    QString RedoCaption() const;
    bool CanUndo() const;
    bool CanRedo() const;
    // A command's name in words ("Rotate Left").
    QString CommandName(int command) const;

signals:
    // A transform batch has ended and its errors were shown.
    void TransformFinished();
    // An undo or redo has ended and its messages were shown.
    void UndoFinished();
    // A step was recorded, or a run started: the captions may differ.
    void HistoryChanged();

private:
    void BatchEnded(TAsyncProgressWindowRotate* batch);
    void UndoEnded(TUndoRun* run);
    void FinishRecording();
    void RunQueued();
    bool Idle() const;
    QString StepName(const UndoStep& step) const;

    QWidget* const window_;
    TLanguage& language_;
    const CommandHost host_;

    std::vector<TAsyncProgressWindowRotate*> batches_;
    std::deque<std::function<void()>> queued_;
    QElapsedTimer batchClock_;
    StallWatch batchStalls_{lcTransform, QStringLiteral("the batch")};
    bool stopping_ = false;
    // The photos the running batch changed, for its undo step.
    std::shared_ptr<TUndoRecording> batchRecording_;
    int batchCommand_ = 0;

    std::shared_ptr<UndoStore> history_;
    bool historyOpened_ = false;
    int historyLimitMB_ = settings::kUndoHistoryLimitMB.defaultValue;
    TUndoRun* undoRun_ = nullptr;  // a child of the window
};

}  // namespace quill
