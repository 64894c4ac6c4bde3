#include "undo_run.h"

#include "Lang.h"
#include "app_wait.h"
#include "common.h"
#include "errors.h"
#include "native_path.h"

void TUndoRecording::Record(const TLanguage& language, const QString& file,
                            const std::function<bool()>& change, const QStringList& sidecars) {
    const auto refuse = [&](const QString& why) {
        throw EQuillError(language.Message("Cannot keep the undo copy of \"%s\", so it was left as it is: %s",
                                           {quill::DisplayPath(quill::FileNameOfPath(file)), why}));
    };
    if (!FStore) refuse(QStringLiteral("there is no folder for the undo history"));
    // The photo first; then its sidecars, which undo puts back with it.
    std::vector<quill::UndoEntry> entries;
    const auto releaseAll = [&] {
        for (const quill::UndoEntry& entry : entries) FStore->Release(entry);
    };
    for (const QString& path : QStringList{file} + sidecars) {
        quill::UndoEntry entry;
        // Kept before the photo is touched: a change is never made without its way back.
        if (const quill::FileResult kept = FStore->RecordBefore(path, entry); !kept) {
            releaseAll();
            refuse(QString::fromStdString(kept.error));
        }
        entry.sidecar = path != file;
        entries.push_back(std::move(entry));
    }
    bool changed = false;
    try {
        changed = change();
    } catch (...) {
        releaseAll();
        throw;
    }
    if (!changed) {
        releaseAll();
        return;
    }
    for (quill::UndoEntry& entry : entries) {
        if (const quill::FileResult kept = FStore->RecordAfter(entry); !kept) {
            releaseAll();
            throw EQuillError(language.Message(
                "\"%s\" was changed, but cannot be undone: %s",
                {quill::DisplayPath(quill::FileNameOfPath(entry.path)), QString::fromStdString(kept.error)}));
        }
    }
    for (quill::UndoEntry& entry : entries) {
        // An orientation reset of a photo already upright changes nothing,
        // and a sidecar without the turned properties stays as it was.
        if (entry.afterHash == entry.beforeHash)
            FStore->Release(entry);
        else
            Add(std::move(entry));
    }
}

void TUndoRecording::Add(quill::UndoEntry entry) {
    std::lock_guard<std::mutex> guard(FLock);
    FEntries.push_back(std::move(entry));
}

std::vector<quill::UndoEntry> TUndoRecording::Take() {
    std::lock_guard<std::mutex> guard(FLock);
    return std::move(FEntries);
}

TUndoRun::TUndoRun(QWidget* owner, const TLanguage& language, std::shared_ptr<quill::UndoStore> store,
                   quill::UndoStep step, bool undo)
    : QObject(owner),
      FStore(std::move(store)),
      FStep(std::move(step)),
      FUndo(undo),
      FRunner(this, 0, quill::WorkerPriority::Background) {
    // A photo that a cancel leaves out stays as it was.
    FResults.assign(FStep.entries.size(), {quill::UndoApplyResult::Status::Failed,
                                           language.TranslateUserMessage(QStringLiteral("Cancelled"))});
    if (FStep.entries.size() < kProgressFrom) return;
    FProgressWindow = std::make_unique<TProgressWindow>(owner);
    FProgressWindow->SetLabelText(
        undo ? language.TranslateUserMessage(QStringLiteral("Undo is in progress..."))
             : language.TranslateUserMessage(QStringLiteral("Redo is in progress...")));
    FProgressWindow->SetButtonCaption(language.TranslateUserMessage(QStringLiteral("Cancel")));
    FProgressWindow->SetProgressBounds(0, int(FStep.entries.size()));
    // The photos in progress finish: none is left between two versions.
    FProgressWindow->OnCancel = [this] { FRunner.Cancel(); };
}

TUndoRun::~TUndoRun() = default;

void TUndoRun::Start() {
    FRunner.StartWithResults<quill::UndoApplyResult>(
        FStep.entries.size(),
        [this](size_t i) {
            quill::UndoEntry& entry = FStep.entries[i];
            bool announced = false;
            const quill::UndoApplyResult result =
                FStore->Apply(entry, FUndo, [&](const quill::Bytes& content, const quill::FileTimes& times) {
                    announced = true;
                    BeforePhotoChange(entry.path, content.data(), content.size(), times.modification);
                });
            // Only the times put back, or the announced content did not come.
            const bool done = result.status == quill::UndoApplyResult::Status::Done;
            if (entry.kind == quill::UndoEntry::Kind::Content && (done ? !announced : announced))
                AfterPhotoChanged(entry.path);
            return result;
        },
        [this](size_t i, quill::UndoApplyResult result) {
            FResults[i] = std::move(result);
            if (FProgressWindow) FProgressWindow->SetProgressBy(1);
        },
        [this] {
            if (FProgressWindow) FProgressWindow->Destroy();
            if (OnTerminate) OnTerminate(this);
        });
}
