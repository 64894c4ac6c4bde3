// Undo and redo of the main window: the Edit menu, the history, and the
// end of an undo or redo run (its messages and the grid).

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <algorithm>

#include "Lang.h"
#include "main.h"
#include "native_path.h"
#include "undo_run.h"
#include "user_dialogs.h"

namespace {

QString PhotoNames(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths) names.append(quill::DisplayPath(quill::FileNameOfPath(path)));
    return names.join(QStringLiteral(", "));
}

}  // namespace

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
        UserDialogs().Show(TDialogRequest::Notice(Language->Message("The change cannot be undone: %s",
                                                                    {QString::fromStdString(added.error)}),
                                                  TDialogIcon::Warning),
                           this);
    UpdateUndoActions();
}

void TFormQuill::FinishTransformRecording() {
    if (!FTransformRecording) return;
    const std::shared_ptr<TUndoRecording> recording = std::move(FTransformRecording);
    RecordUndoStep(FTransformCommand, recording->Take());
}

QString TFormQuill::UndoStepName(const quill::UndoStep& step) const {
    QString name;
    switch (step.command) {
        case 1:
            name = Language->TranslateUserMessage(QStringLiteral("Rotate Right"));
            break;
        case 2:
            name = Language->TranslateUserMessage(QStringLiteral("Rotate 180"));
            break;
        case 3:
            name = Language->TranslateUserMessage(QStringLiteral("Rotate Left"));
            break;
        case 4:
            name = Language->TranslateUserMessage(QStringLiteral("Flip Vertical"));
            break;
        case 5:
            name = Language->TranslateUserMessage(QStringLiteral("Flip Horizontal"));
            break;
        case kUndoAutoRotate:
            name = Language->TranslateUserMessage(QStringLiteral("Automatic Rotation"));
            break;
        case kUndoResetOrientation:
            name = Language->TranslateUserMessage(QStringLiteral("Reset Orientation"));
            break;
        case kUndoRename:
            name = Language->TranslateUserMessage(QStringLiteral("Rename"));
            break;
        case kUndoDelete:
            name = Language->TranslateUserMessage(QStringLiteral("Delete"));
            break;
        default:
            break;
    }
    // The sidecars go with their photos.
    const size_t count = size_t(std::count_if(step.entries.begin(), step.entries.end(),
                                              [](const quill::UndoEntry& e) { return !e.sidecar; }));
    return count == 1 ? Language->Message("%s (1 photo)", {name})
                      : Language->Message("%s (%u photos)", {name, (unsigned long long)count});
}

void TFormQuill::UpdateUndoActions() {
    if (!ActionUndo) return;
    // Not among the window's historical translated components: a message.
    if (tbEdit) tbEdit->setText(Language->TranslateUserMessage(QStringLiteral("Edit")));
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
    QStringList changed, missing, taken, errors;
    bool anyDone = false, reload = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const quill::UndoEntry& entry = entries[i];
        const quill::UndoApplyResult& result = Sender->Results()[i];
        const QString& shown = entry.path;
        switch (result.status) {
            case Status::Done:
                anyDone = true;
                break;
            case Status::Changed:
                changed.append(shown);
                continue;
            case Status::Missing:
                missing.append(shown);
                continue;
            case Status::Taken:
                taken.append(shown);
                continue;
            case Status::Failed:
                errors.append((undo ? Language->Message(
                                          "Unable to undo \"%s\": %s",
                                          {quill::DisplayPath(quill::FileNameOfPath(shown)), result.reason})
                                    : Language->Message("Unable to redo \"%s\": %s",
                                                        {quill::DisplayPath(quill::FileNameOfPath(shown)),
                                                         result.reason})));
                continue;
        }
        if (entry.kind == quill::UndoEntry::Kind::Content) {
            if (!entry.sidecar) RefreshThumbnail(entry.path);
        } else if (entry.kind == quill::UndoEntry::Kind::Rename) {
            const QString from = undo ? entry.otherPath : entry.path,
                          to = undo ? entry.path : entry.otherPath;
            for (TImageEntry& image : Images)
                if (image.Path == from) image.Path = to;
            if (FileName == from) FileName = to;
        } else {
            reload = true;
        }
    }
    if (anyDone) {
        if (const quill::FileResult marked =
                FUndoStore->MarkStep(Sender->Step().id, undo, std::move(entries));
            !marked)
            errors.append(QString::fromStdString(marked.error));
    }
    if (!changed.isEmpty())
        errors.append(Language->Message(
            "These photos were changed by another program since, and were left as they are: %s",
            {PhotoNames(changed)}));
    if (!missing.isEmpty())
        errors.append(
            Language->Message("These photos are no longer where they were: %s", {PhotoNames(missing)}));
    if (!taken.isEmpty())
        errors.append(
            Language->Message("Another file has the name of these photos, so they were left as they are: %s",
                              {PhotoNames(taken)}));
    FUndoRun = nullptr;
    Sender->deleteLater();
    if (reload && !CurrentFolder.isEmpty()) LoadFolder(CurrentFolder);
    DrawGrid->Refresh();
    // The chosen photo's size, as a turn put back may have changed it.
    if (!FileName.isEmpty()) ShowPictureSize(FileName);
    UpdateActions();
    if (!errors.isEmpty())
        UserDialogs().Show(TDialogRequest::Notice(errors.join(QLatin1Char('\n')), TDialogIcon::Warning),
                           this);
    emit UndoFinished();
    RunQueuedCommands();
}
