// Undo and redo of the main window: the Edit menu, and the window's share
// of the command queue (command_queue.h): the photo list, the grid and the
// status bar after a batch or an undo run.

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include "Lang.h"
#include "main.h"
#include "undo_outcome.h"

void TFormQuill::CreateUndoActions() {
    ActionUndo = MakeAction("ActionUndo", QStringLiteral("Undo"), QString(), QString(), 0);
    ActionRedo = MakeAction("ActionRedo", QStringLiteral("Redo"), QString(), QString(), 0);
    ActionUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    ActionRedo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    addActions({ActionUndo, ActionRedo});
    pmEdit = new QMenu(this);
    pmEdit->setObjectName(QStringLiteral("pmEdit"));
    pmEdit->addActions({ActionUndo, ActionRedo});
    connect(ActionUndo, &QAction::triggered, this, [this] { FCommands->StartUndo(true); });
    connect(ActionRedo, &QAction::triggered, this, [this] { FCommands->StartUndo(false); });
}

void TFormQuill::CreateCommandQueue() {
    quill::CommandHost host;
    host.photoTransformed = [this](const QString& file, quill::ObtainedThumbnail thumbnail,
                                   const TThumbnailSettings& madeFor) {
        if (madeFor == ThumbnailSettings())
            SetThumbnail(file, std::move(thumbnail));
        else
            RefreshThumbnail(file);  // the grid was rebuilt meanwhile
        if (file == FileName) ShowPictureSize(file);
    };
    host.batchEnded = [this](TAsyncProgressWindowRotate& batch) { RotateThreadTerminate(&batch); };
    host.entryRestored = [this](const quill::UndoEntry& entry, bool undo) { RestoreEntry(entry, undo); };
    host.undoEnded = [this](const TUndoOutcome& outcome) { ShowUndoOutcome(outcome); };
    host.loading = [this] { return MakingThumbNails; };
    host.showStatus = [this](const QString& text) { SetStatusText(0, text); };
    host.actionsChanged = [this] { UpdateActions(); };
    FCommands = std::make_unique<quill::CommandQueue>(this, *Language, std::move(host));
    connect(FCommands.get(), &quill::CommandQueue::TransformFinished, this, &TFormQuill::TransformFinished);
    connect(FCommands.get(), &quill::CommandQueue::UndoFinished, this, &TFormQuill::UndoFinished);
    connect(FCommands.get(), &quill::CommandQueue::HistoryChanged, this, &TFormQuill::UpdateUndoActions);
}

void TFormQuill::UpdateUndoActions() {
    if (!ActionUndo) return;
    // Not among the window's historical translated components: a message.
    if (const QString edit = Language->TranslateUserMessage(QStringLiteral("Edit"));
        tbEdit && tbEdit->text() != edit) {
        tbEdit->setText(edit);
        FitToolBar();
    }
    ActionUndo->setText(FCommands->UndoCaption());
    ActionRedo->setText(FCommands->RedoCaption());
    ActionUndo->setEnabled(FCommands->CanUndo());
    ActionRedo->setEnabled(FCommands->CanRedo());
}

void TFormQuill::RestoreEntry(const quill::UndoEntry& entry, bool undo) {
    if (entry.kind == quill::UndoEntry::Kind::Content) {
        if (!entry.sidecar) RefreshThumbnail(entry.path);
    } else if (entry.kind == quill::UndoEntry::Kind::Rename) {
        const QString from = undo ? entry.otherPath : entry.path, to = undo ? entry.path : entry.otherPath;
        for (TImageEntry& image : FPhotos)
            if (image.Path == from) image.Path = to;
        if (FileName == from) FileName = to;
    }
}

void TFormQuill::ShowUndoOutcome(const TUndoOutcome& outcome) {
    // The photos it changed are chosen and in view, and the status bar says
    // what was done; a folder whose photos came or went is loaded first.
    if (outcome.FolderChanged() && !CurrentFolder.isEmpty()) {
        FLoad->SetAfterLoad({outcome.ChangedPhotos(), outcome.StatusText(), outcome.LeftAsTheyWereText()});
        LoadFolder(CurrentFolder);
    } else {
        ChoosePhotos(outcome.ChangedPhotos());
        SetStatusText(0, outcome.StatusText(), outcome.LeftAsTheyWereText());
    }
    DrawGrid->Refresh();
}
