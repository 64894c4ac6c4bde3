// Undo and redo of the main window: the Edit menu, the history, and the
// end of an undo or redo run (its messages and the grid).

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <algorithm>

#include "Lang.h"
#include "main.h"
#include "native_path.h"
#include "undo_outcome.h"
#include "undo_run.h"
#include "user_dialogs.h"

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
    connect(ActionUndo, &QAction::triggered, this, [this] { StartUndo(true); });
    connect(ActionRedo, &QAction::triggered, this, [this] { StartUndo(false); });
}

std::shared_ptr<quill::UndoStore> TFormQuill::UndoHistory() {
    if (!FUndoOpened) {
        FUndoOpened = true;
        auto store = std::make_shared<quill::UndoStore>(quill::UndoStore::DefaultFolder(),
                                                        uint64_t(FUndoHistoryLimitMB) << 20);
        if (const quill::FileResult opened = store->Open(); opened)
            FUndoStore = std::move(store);
        else
            qCWarning(lcTransform).noquote() << QString::fromStdString(opened.error);
    }
    return FUndoStore;
}

std::shared_ptr<TUndoRecording> TFormQuill::NewUndoRecording() {
    return std::make_shared<TUndoRecording>(UndoHistory());
}

void TFormQuill::RecordUndoStep(int command, std::vector<quill::UndoEntry> entries) {
    if (entries.empty()) return;
    const std::shared_ptr<quill::UndoStore> store = UndoHistory();
    const quill::FileResult added =
        store ? store->AddStep(command, std::move(entries)) : quill::FileResult::Failure("no undo history");
    if (!added)
        UserDialogs().Show(DialogRequest::Notice(Language->Message("The change cannot be undone: %s",
                                                                   {QString::fromStdString(added.error)}),
                                                 DialogIcon::Warning),
                           this);
    UpdateUndoActions();
}

void TFormQuill::FinishTransformRecording() {
    if (!FTransformRecording) return;
    const std::shared_ptr<TUndoRecording> recording = std::move(FTransformRecording);
    RecordUndoStep(FTransformCommand, recording->Take());
}

QString TFormQuill::UndoCommandName(int command) const {
    switch (command) {
        case 1:
            return Language->TranslateUserMessage(QStringLiteral("Rotate Right"));
        case 2:
            return Language->TranslateUserMessage(QStringLiteral("Rotate 180"));
        case 3:
            return Language->TranslateUserMessage(QStringLiteral("Rotate Left"));
        case 4:
            return Language->TranslateUserMessage(QStringLiteral("Flip Vertical"));
        case 5:
            return Language->TranslateUserMessage(QStringLiteral("Flip Horizontal"));
        case kUndoAutoRotate:
            return Language->TranslateUserMessage(QStringLiteral("Automatic Rotation"));
        case kUndoResetOrientation:
            return Language->TranslateUserMessage(QStringLiteral("Reset Orientation"));
        case kUndoRename:
            return Language->TranslateUserMessage(QStringLiteral("Rename"));
        case kUndoDelete:
            return Language->TranslateUserMessage(QStringLiteral("Delete"));
        default:
            return QString();
    }
}

QString TFormQuill::UndoStepName(const quill::UndoStep& step) const {
    const QString name = UndoCommandName(step.command);
    // The sidecars go with their photos.
    const size_t count = size_t(std::count_if(step.entries.begin(), step.entries.end(),
                                              [](const quill::UndoEntry& e) { return !e.sidecar; }));
    return count == 1 ? Language->Message("%s (1 photo)", {name})
                      : Language->Message("%s (%u photos)", {name, (unsigned long long)count});
}

void TFormQuill::UpdateUndoActions() {
    if (!ActionUndo) return;
    // Not among the window's historical translated components: a message.
    if (const QString edit = Language->TranslateUserMessage(QStringLiteral("Edit"));
        tbEdit && tbEdit->text() != edit) {
        tbEdit->setText(edit);
        FitToolBar();
    }
    const bool idle = !FUndoRun && FRotateWorkers.empty() && !MakingThumbNails;
    const quill::UndoStep* undo = FUndoStore ? FUndoStore->NextUndo() : nullptr;
    const quill::UndoStep* redo = FUndoStore ? FUndoStore->NextRedo() : nullptr;
    ActionUndo->setText(undo ? Language->Message("Undo %s", {UndoStepName(*undo)})
                             : Language->TranslateUserMessage(QStringLiteral("Undo")));
    ActionRedo->setText(redo ? Language->Message("Redo %s", {UndoStepName(*redo)})
                             : Language->TranslateUserMessage(QStringLiteral("Redo")));
    ActionUndo->setEnabled(idle && undo);
    ActionRedo->setEnabled(idle && redo);
}

void TFormQuill::StartUndo(bool undo) {
    // A load fills the cells by their places, which a photo coming back would move.
    if (MakingThumbNails || QueueWhileTransforming([this, undo] { StartUndo(undo); })) return;
    const std::shared_ptr<quill::UndoStore> store = UndoHistory();
    const quill::UndoStep* step = !store ? nullptr : undo ? store->NextUndo() : store->NextRedo();
    if (!step) return;
    auto* run = new TUndoRun(this, *Language, store, *step, undo);
    run->OnTerminate = [this](TUndoRun* Sender) { UndoRunTerminate(Sender); };
    FUndoRun = run;
    UpdateUndoActions();
    run->Start();
}

void TFormQuill::UndoRunTerminate(TUndoRun* Sender) {
    using Status = quill::UndoApplyResult::Status;
    const bool undo = Sender->Undo();
    std::vector<quill::UndoEntry> entries = Sender->Step().entries;
    const TUndoOutcome outcome(*Language, Sender->Step(), Sender->Results(), undo,
                               UndoCommandName(Sender->Step().command));
    for (size_t i = 0; i < entries.size(); ++i) {
        const quill::UndoEntry& entry = entries[i];
        if (Sender->Results()[i].status != Status::Done) continue;
        if (entry.kind == quill::UndoEntry::Kind::Content) {
            if (!entry.sidecar) RefreshThumbnail(entry.path);
        } else if (entry.kind == quill::UndoEntry::Kind::Rename) {
            const QString from = undo ? entry.otherPath : entry.path,
                          to = undo ? entry.path : entry.otherPath;
            for (TImageEntry& image : FPhotos)
                if (image.Path == from) image.Path = to;
            if (FileName == from) FileName = to;
        }
    }
    QStringList errors = outcome.Reasons();
    if (outcome.Done() > 0) {
        if (const quill::FileResult marked =
                FUndoStore->MarkStep(Sender->Step().id, undo, std::move(entries));
            !marked)
            errors.prepend(QString::fromStdString(marked.error));
    }
    FUndoRun = nullptr;
    Sender->deleteLater();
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
    UpdateActions();
    if (!errors.isEmpty())
        UserDialogs().Show(DialogRequest::Notice(errors.join(QLatin1Char('\n')), DialogIcon::Warning), this);
    emit UndoFinished();
    RunQueuedCommands();
}
