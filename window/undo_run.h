#pragma once
// Undo and redo in the main window: the recording of a transform batch's
// photos, and the run that takes a step back or does it again on the batch
// runner's pool behind a progress window (for the larger steps).
//
// Threads: TUndoRecording::Record() runs on the pool threads of a transform
// batch; a TUndoRun applies its photos on its runner's pool and hands each
// outcome to the user-interface thread, where everything else runs.

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "batch_runner.h"
#include "undo_store.h"

class QWidget;
class TLanguage;
class TProgressWindow;

// What the window did, as kept in the history; 1..5 are the transform codes.
enum TUndoCommand : int {
    kUndoAutoRotate = 10,
    kUndoResetOrientation = 11,
    kUndoRename = 12,
    kUndoDelete = 13,
};

// The photos one command changed, kept for its undo step.
class TUndoRecording {
public:
    // `store` nullptr: there is no history to keep the photos in.
    explicit TUndoRecording(std::shared_ptr<quill::UndoStore> store) : FStore(std::move(store)) {}

    // Keeps the photo's bytes (and those of the sidecars `change` may
    // rewrite beside it), runs `change` (true: the photo changed) and keeps
    // the bytes after. Throws EQuillError, leaving the photo alone, when the
    // bytes before cannot be kept.
    void Record(const TLanguage& language, const QString& file, const std::function<bool()>& change,
                const QStringList& sidecars = {});
    void Add(quill::UndoEntry entry);
    std::vector<quill::UndoEntry> Take();

private:
    const std::shared_ptr<quill::UndoStore> FStore;
    std::mutex FLock;
    std::vector<quill::UndoEntry> FEntries;
};

class TUndoRun : public QObject {
    Q_OBJECT
public:
    // Steps from this many photos on show a progress window.
    static constexpr size_t kProgressFrom = 8;

    TUndoRun(QWidget* owner, const TLanguage& language, std::shared_ptr<quill::UndoStore> store,
             quill::UndoStep step, bool undo);
    ~TUndoRun() override;

    void Start();
    bool Undo() const { return FUndo; }
    const quill::UndoStep& Step() const { return FStep; }
    // One per entry of Step(), complete once OnTerminate runs.
    const std::vector<quill::UndoApplyResult>& Results() const { return FResults; }

    // Once, after the last photo.
    std::function<void(TUndoRun* Sender)> OnTerminate;

private:
    const std::shared_ptr<quill::UndoStore> FStore;
    quill::UndoStep FStep;  // each entry written by the one worker that applies it
    const bool FUndo;
    std::vector<quill::UndoApplyResult> FResults;
    std::unique_ptr<TProgressWindow> FProgressWindow;
    // Last: it goes first, waiting for the photos in progress.
    quill::BatchRunner FRunner;
};
