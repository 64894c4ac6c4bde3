// The commands of the main window that act on photos: the five lossless
// transforms and the automatic rotation (in the transform worker), viewing,
// moving to the trash, renaming and the EXIF dialog.

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "Lang.h"
#include "app_wait.h"
#include "arguments.h"
#include "auto_rotate.h"
#include "auto_rotate_preview.h"
#include "batch_runner.h"
#include "errors.h"
#include "exif_display.h"
#include "file_ops.h"
#include "file_search.h"
#include "jpeg_meta.h"
#include "main.h"
#include "native_path.h"
#include "rename_dialog.h"
#include "transform_worker.h"
#include "trash.h"
#include "undo_run.h"
#include "user_dialogs.h"
#include "viewer.h"

namespace {

// A name the person typed for a photo: one plain file name, nothing that
// would move it to another folder.
bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

constexpr int kPollMs = 5;

// Photo paths go to the file system only as their own bytes.
bool PhotoExists(const QString& path) {
    return !path.isEmpty() && quill::FileExists(quill::NativePath(path));
}

// The crop question of a window batch: asked once for the whole batch when
// the person ticks "Apply to all"; the pool threads ask one at a time.
class TCropChoice {
public:
    TCropChoice(TLanguage& language, bool offerAll) : FLanguage(language), FOfferAll(offerAll) {}

    // Whether the file may lose its edge pixels.
    bool Allows(const QString& file) {
        const std::lock_guard<std::mutex> lock(FMutex);
        if (FForAll) return *FForAll;
        const QString text = FLanguage.Message(
            "The image %s cannot be rotated fully lossless. Image may be cropped by up to 15 pixels "
            "for lossless rotation. Do you want to rotate it anyway?",
            {quill::DisplayPath(quill::FileNameOfPath(file))});
        DialogRequest request =
            DialogRequest::Question(text, DialogButtons::OkCancel, DialogResult::Ok, DialogResult::Cancel,
                                    DialogIcon::Warning, QStringLiteral("Quillon"));
        if (FOfferAll) request.suppressText = FLanguage.TranslateUserMessage(QStringLiteral("Apply to all"));
        const DialogAnswer answer = UserDialogs().Ask(request, nullptr);
        const bool allowed = answer.result == DialogResult::Ok;
        if (answer.suppress) FForAll = allowed;
        return allowed;
    }

private:
    TLanguage& FLanguage;
    const bool FOfferAll;
    std::mutex FMutex;
    std::optional<bool> FForAll;
};

bool TrimsEdges(const QString& file, TTransformCode code) {
    const quill::jpeg::ImageHeader header = quill::jpeg::ReadImageHeader(quill::NativePath(file));
    return header.readable && quill::jpeg::TransformTrimsEdges(header, code);
}

}  // namespace

void TFormQuill::CreateCommandHandlers() {
    for (QAction* action :
         {ActionRotateLeft, ActionRotateRight, ActionRotate180, ActionFlipHor, ActionFlipVer})
        connect(action, &QAction::triggered, this, [this, action] { ActionRotate(action); });
    connect(tbAuto, &QToolButton::clicked, this, &TFormQuill::tbAutoClick);
    connect(ActionOpen, &QAction::triggered, this, &TFormQuill::ActionOpenExecute);
    connect(ActionViewer, &QAction::triggered, this, &TFormQuill::ActionViewerExecute);
    DrawGrid->addAction(ActionViewer);
    connect(ActionDelete, &QAction::triggered, this, &TFormQuill::ActionDeleteExecute);
    connect(ActionRename, &QAction::triggered, this, &TFormQuill::ActionRenameExecute);
    connect(ActionDisplayExif, &QAction::triggered, this, &TFormQuill::ActionDisplayExifExecute);
}

bool TFormQuill::QueueWhileTransforming(std::function<void()> command) {
    // One batch (or undo) at a time, and no photo leaves the list while one
    // runs: a command given meanwhile waits for its end.
    if (FStoppingTransforms) return true;
    if (FRotateWorkers.empty() && !FUndoRun) return false;
    if (FRotateWorkers.empty()) return false;
    FQueuedCommands.push_back(std::move(command));
    SetStatusText(0, Language->TranslateUserMessage(
                         QStringLiteral("The command will run when the transformation in progress ends.")));
    return true;
}

void TFormQuill::RunQueuedCommands() {
    // Each waits for the batch that the one before it started.
    while (!FQueuedCommands.empty() && FRotateWorkers.empty() && !FUndoRun && !FStoppingTransforms) {
        const std::function<void()> command = std::move(FQueuedCommands.front());
        FQueuedCommands.pop_front();
        command();
    }
}

void TFormQuill::ActionRotate(QAction* Sender) {
    QStringList files = FPhotos.ChosenPaths();
    if (files.isEmpty()) return;
    // The photos chosen when the key was pressed, whenever it runs.
    // The action's Tag is its transform's number.
    const std::optional<TTransformCode> code = TransformCodeOfNumber(Sender->property("Tag").toInt());
    if (!code) return;
    const auto start = [this, files = UniquePhotos(files), code] {
        StartTransform(files, quill::BatchTransform::Each(*code));
    };
    if (QueueWhileTransforming(start)) return;
    start();
}

void TFormQuill::StartTransform(QStringList files, quill::BatchTransform command, bool trimAnswered) {
    // The options as they are now: the pool threads never read a widget.
    const bool keepTimestamp = pmiKeepTimestamp->isChecked();
    const bool makeBackup = pmiMakeBackup->isChecked();
    const bool cropWarning = pmiDisplayCrop->isChecked() && !trimAnswered;
    // The crop question is asked below, once for the batch when the person
    // says so; a window started with -s lifts a write protection unasked.
    TransformOptions options;
    options.keepTimeStamp = keepTimestamp;
    options.makeBackup = makeBackup;
    options.silent = FindCmdLineSwitch(ProgramArguments(), QStringLiteral("s"));
    TLanguage* language = Language;
    QObject* owner = this;
    std::shared_ptr<TUndoRecording> recording = FTransformRecording = NewUndoRecording();
    FTransformCommand =
        command.IsAutomatic() ? int(kUndoAutoRotate) : int(TransformCodeNumber(*command.Code()));
    auto crop = std::make_shared<TCropChoice>(*Language, files.size() > 1);
    auto transformFile = [=](const QString& file, TTransformCode fileCode) {
        TTransformDetails details;
        // Asked here, once for the batch when the person says so.
        if (cropWarning && TrimsEdges(file, fileCode) && !crop->Allows(file)) return details;
        recording->Record(
            *language, file,
            [&] {
                return TransformImage(*language, file, fileCode, options, owner, &details) ==
                       TTransformOutcome::Done;
            },
            FindSidecars(file).usable);
        return details;
    };
    // The new pictures are stored at once: the photo's stamp may not change
    // (its time kept, rewritten in place).
    const TThumbnailSettings settings = ThumbnailSettings();
    auto makeThumbnail = [settings, store = Pictures()](const QString& file) {
        return quill::ObtainThumbnail(*store, file, settings, true, true);
    };

    auto* worker = new TAsyncProgressWindowRotate(this, *Language, std::move(files), command, transformFile,
                                                  makeThumbnail);
    worker->OnFileDone = [this, settings](const QString& file, quill::ObtainedThumbnail thumbnail) {
        if (settings == ThumbnailSettings())
            SetThumbnail(file, std::move(thumbnail));
        else
            RefreshThumbnail(file);  // the grid was rebuilt meanwhile
        if (file == FileName) ShowPictureSize(file);
    };
    worker->OnTerminate = [this](TAsyncProgressWindowRotate* Sender) { RotateThreadTerminate(Sender); };
    FRotateWorkers.push_back(worker);
    FTransformClock.start();
    FBatchStalls.Start();
    worker->Start();
}

void TFormQuill::RotateThreadTerminate(TAsyncProgressWindowRotate* Sender) {
    qCDebug(lcTransform).noquote() << QStringLiteral("transformed %1 of %2 files in %3 ms")
                                          .arg(Sender->Done())
                                          .arg(Sender->Lines().size())
                                          .arg(FTransformClock.elapsed());
    FRotateWorkers.erase(std::remove(FRotateWorkers.begin(), FRotateWorkers.end(), Sender),
                         FRotateWorkers.end());
    FinishTransformRecording();
    DrawGrid->Refresh();
    // What an earlier command said is over: the chosen photo's size, or
    // nothing when none is chosen (the automatic rotation chooses none).
    if (FileName.isEmpty())
        SetStatusText(0, QString());
    else
        ShowPictureSize(FileName);
    ShowThumbnailsKept(Sender->ThumbnailsKept());
    FBatchStalls.Stop();
    // The sidecars left stale are told of with the errors.
    const QStringList messages = Sender->Errors() + Sender->SidecarProblems();
    if (!messages.isEmpty()) {
        UserDialogs().Show(
            DialogRequest::Notice(messages.join(QLatin1Char('\n')),
                                  Sender->Errors().isEmpty() ? DialogIcon::Warning : DialogIcon::Error),
            this);
    }
    Sender->deleteLater();
    UpdateActions();
    emit TransformFinished();
    RunQueuedCommands();
}

void TFormQuill::ShowThumbnailsKept(const std::vector<std::pair<QString, TThumbnailResult>>& kept) {
    if (kept.empty()) return;
    const QString first = quill::DisplayPath(quill::FileNameOfPath(kept.front().first));
    if (kept.size() == 1) {
        SetStatusText(0, ThumbnailLine(*Language, first, kept.front().second));
        return;
    }
    SetStatusText(0, Language->Message("%u thumbnails were left as they were; the first: %s",
                                       {(unsigned long long)kept.size(),
                                        ThumbnailLine(*Language, first, kept.front().second)}));
}

void TFormQuill::StopRotateWorkers(bool waitForCompletion) {
    FStoppingTransforms = true;
    FQueuedCommands.clear();
    if (waitForCompletion) {
        // Each batch stops after its files in progress and ends as usual,
        // events being handled meanwhile: a question from a pool thread is
        // answered, never left waiting.
        for (TAsyncProgressWindowRotate* worker : FRotateWorkers) worker->Cancel();
        while (!FRotateWorkers.empty()) {
            QEventLoop loop;
            QTimer::singleShot(kPollMs * 10, &loop, &QEventLoop::quit);
            connect(this, &TFormQuill::TransformFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    // Whatever still runs is going with the window: its results are dropped.
    const std::vector<TAsyncProgressWindowRotate*> workers = std::move(FRotateWorkers);
    FRotateWorkers.clear();
    for (TAsyncProgressWindowRotate* worker : workers) {
        worker->OnFileDone = nullptr;
        worker->OnTerminate = nullptr;
        delete worker;
    }
    // The photos changed before the stop can still be undone.
    FinishTransformRecording();
    FStoppingTransforms = false;
}

void TFormQuill::tbAutoClick() {
    if (QueueWhileTransforming([this] { tbAutoClick(); })) return;
    QStringList found;
    if (!CurrentFolder.isEmpty()) FindJpegFiles(CurrentFolder, found, cbSubFolders->isChecked());
    std::vector<TAutoRotateCandidate> photos = PhotosToAutoRotate(found, true);
    const QString caption = windowTitle();
    if (photos.empty()) {
        UserDialogs().Show(AutoRotateNothingToDo(*Language, caption), this);
        return;
    }
    if (!pmiConfirmAutoRotation->isChecked()) {
        QStringList files;
        for (const TAutoRotateCandidate& photo : photos) files.append(photo.file);
        StartTransform(std::move(files), quill::BatchTransform::Automatic());
        return;
    }
    // The preview carries the confirmation's text and is the one question:
    // OK turns the photos left ticked, also those that lose edge pixels,
    // which it marks.
    // Listed in grid order; photos of subfolders after the folder's own.
    const auto place = [this](const QString& file) {
        const long long found = FPhotos.IndexOf(file);
        return found < 0 ? (long long)FPhotos.Count() : found;
    };
    std::stable_sort(photos.begin(), photos.end(),
                     [&place](const TAutoRotateCandidate& a, const TAutoRotateCandidate& b) {
                         return place(a.file) < place(b.file);
                     });
    const auto question = [this, caption](int count) {
        return AutoRotateConfirmation(*Language, caption, count).text;
    };
    auto* preview = new TAutoRotatePreview(this, *Language, caption, question, std::move(photos));
    preview->setAttribute(Qt::WA_DeleteOnClose);
    connect(preview, &QDialog::accepted, this, [this, preview] {
        QStringList ticked = preview->Ticked();
        if (ticked.isEmpty()) return;
        const auto start = [this, ticked] {
            StartTransform(ticked, quill::BatchTransform::Automatic(), true);
        };
        if (!QueueWhileTransforming(start)) start();
    });
    preview->open();
}

// ---------------------------------------------------------------- thumbnails

void TFormQuill::SetThumbnail(const QString& FileName, quill::ObtainedThumbnail thumbnail) {
    if (const long long i = FPhotos.IndexOf(FileName); i >= 0) {
        // A photo that cannot be shown any more keeps its cell, empty.
        TakeObtained(size_t(i), thumbnail);
        // What a running load made of the photo before is out of date.
        FPhotos.At(size_t(i)).Changed = true;
        emit PhotoChanged(FileName);
    }
}

void TFormQuill::RefreshThumbnail(const QString& FileName) {
    const long long index = FPhotos.IndexOf(FileName);
    if (index < 0) return;
    // Made anew and stored at once, also where the photo's stamp stayed
    // the same (an orientation reset keeping the file's time).
    quill::ObtainedThumbnail thumbnail =
        quill::ObtainThumbnail(*Pictures(), FileName, ThumbnailSettings(), true, true);
    if (thumbnail.state == quill::PhotoState::Unreadable)
        SetStatusText(0,
                      Language->TranslateUserMessage(QStringLiteral("Warning! Unable to read some images.")),
                      UnreadablePhotosText(*Language, {{FileName, thumbnail.failure}}, CurrentFolder));
    TakeObtained(size_t(index), thumbnail);
    FPhotos.At(size_t(index)).Changed = true;
    emit PhotoChanged(FileName);
}

// ---------------------------------------------------------------- view, delete, rename, EXIF

void TFormQuill::ShowCannotOpen(const QString& fileName) {
    const QString text =
        Language->Message("Cannot open \"%s\". The file or folder has been moved or deleted.",
                          {quill::DisplayPath(quill::FileNameOfPath(fileName))});
    UserDialogs().Show(DialogRequest::Notice(text, DialogIcon::Warning), this);
}

void TFormQuill::ActionOpenExecute() {
    if (!PhotoExists(FileName)) {
        ShowCannotOpen(FileName);
        return;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(FileName))) return;
    const QString text = Language->TranslateUserMessage(
        QStringLiteral("No program to view photos could be started. Install an image viewer, or choose "
                       "one for JPEG files in the settings of the desktop."));
    UserDialogs().Show(DialogRequest::Notice(text, DialogIcon::Warning, windowTitle()), this);
}

void TFormQuill::ActionViewerExecute() {
    if (!IsImageChosen()) return;
    if (!FViewer) CreateViewer();
    FViewer->ShowPhoto(SelectedIndex());
}

void TFormQuill::UpdateRowCount() { DrawGrid->setRowCount(DrawGrid->RowsFor(FPhotos.Count())); }

void TFormQuill::ActionDeleteExecute() {
    // A load fills the cells by their places, which a deletion would move.
    if (MakingThumbNails) return;
    QStringList files;
    const std::vector<QPoint> cells = GridSelection();
    for (const QPoint& cell : cells) {
        bool canSelect = false;
        DrawGridSelectCell(cell.x(), cell.y(), canSelect);
        if (PhotoExists(FileName) && !files.contains(FileName)) files.append(FileName);
    }
    // The photos chosen when the key was pressed.
    if (!files.isEmpty() && QueueWhileTransforming([this, files] { DeletePhotos(files); })) return;
    DeletePhotos(files);
}

void TFormQuill::DeletePhotos(QStringList files) {
    files.erase(std::remove_if(files.begin(), files.end(), [](const QString& f) { return !PhotoExists(f); }),
                files.end());
    const size_t before = FPhotos.Count();
    if (!files.isEmpty()) {
        bool go = true;
        if (pmiDeleteConfirm->isChecked()) {
            const QString question =
                files.size() == 1
                    ? Language->Message("Move \"%s\" to the trash?",
                                        {quill::DisplayPath(quill::FileNameOfPath(files.front()))})
                    : Language->Message("Move %u photos to the trash?", {unsigned(files.size())});
            const DialogRequest request =
                DialogRequest::Question(question, DialogButtons::YesNo, DialogResult::Yes, DialogResult::No,
                                        DialogIcon::Question, windowTitle());
            go = UserDialogs().Ask(request, this).result == DialogResult::Yes;
        }
        if (go) {
            QStringList errors;
            std::vector<quill::UndoEntry> trashed;
            for (const QString& file : files) {
                QString why;
                quill::UndoEntry entry;
                entry.kind = quill::UndoEntry::Kind::Trash;
                entry.path = file;
                if (MoveToTrash(file, &why, &entry.otherPath))
                    trashed.push_back(std::move(entry));
                else
                    errors.append(Language->Message("Unable to move \"%s\" to the trash.",
                                                    {quill::DisplayPath(quill::FileNameOfPath(file))}) +
                                  QLatin1Char(' ') + why);
            }
            // A photo still in its place keeps its entry.
            FPhotos.RemoveIf([&files](const TImageEntry& entry) {
                return files.contains(entry.Path) && !PhotoExists(entry.Path);
            });
            // Pixels moved with their entries.
            FLoad->PhotosMoved();
            RecordUndoStep(kUndoDelete, std::move(trashed));
            if (!errors.isEmpty())
                UserDialogs().Show(DialogRequest::Notice(errors.join(QLatin1Char('\n')), DialogIcon::Error),
                                   this);
        }
    }
    UpdateRowCount();
    UpdatePixelRange();
    DrawGrid->Refresh();
    if (FPhotos.Count() != before) FocusAfterDelete();
    UpdateActions();
}

void TFormQuill::FocusAfterDelete() {
    // The focused cell may hold another photo now, or none: the focus stays
    // on a photo while there is one.
    const long long last = (long long)FPhotos.Count() - 1;
    const long long focus = std::min(DrawGrid->IndexOfCell(DrawGrid->Col(), DrawGrid->Row()), last);
    if (focus >= 0) {
        const QPoint cell = DrawGrid->CellOfIndex(size_t(focus));
        DrawGrid->FocusCell(cell.x(), cell.y());
        bool canSelect = true;
        DrawGridSelectCell(cell.x(), cell.y(), canSelect);
    } else {
        FPhotos.ClearChoice();
        FileName.clear();
        SetStatusText(0, QString());
    }
    ShowFileCount();
}

void TFormQuill::ActionRenameExecute() {
    if (QueueWhileTransforming([this] { ActionRenameExecute(); })) return;
    const std::vector<QPoint> cells = GridSelection();
    for (const QPoint& cell : cells) {
        bool canSelect = false;
        DrawGridSelectCell(cell.x(), cell.y(), canSelect);
        if (FileName.isEmpty()) continue;
        const QString oldPath = FileName;
        const QString name = quill::FileNameOfPath(oldPath);
        const QString folder = oldPath.left(oldPath.size() - name.size());
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = dot < 0 ? name : name.left(dot);
        const QString extension = dot < 0 ? QString() : name.mid(dot);
        // Tried as OK is pressed: a refused name keeps the dialog open.
        const auto tryName = [&](const QString& typed) -> QString {
            const QString newName = typed + extension;
            const QString shown = quill::DisplayPath(newName);
            if (!IsPlainFileName(newName) || typed.isEmpty())
                return Language->Message("\"%s\" cannot be a file name.", {shown});
            const QString newPath = folder + newName;
            if (newPath == oldPath) return QString();
            // An existing file is never replaced.
            const quill::FileResult renamed =
                quill::RenameNoReplace(quill::NativePath(oldPath), quill::NativePath(newPath));
            if (!renamed)
                return renamed.errnum == EEXIST
                           ? Language->Message("\"%s\" already exists.", {shown})
                           : Language->Message("Unable to rename \"%s\": %s",
                                               {quill::DisplayPath(name),
                                                QString::fromStdString(quill::ErrorText(renamed.errnum))});
            for (TImageEntry& entry : FPhotos)
                if (entry.Path == oldPath) entry.Path = newPath;
            quill::UndoEntry entry;
            entry.kind = quill::UndoEntry::Kind::Rename;
            entry.path = oldPath;
            entry.otherPath = newPath;
            RecordUndoStep(kUndoRename, {std::move(entry)});
            return QString();
        };
        TRenameDialog query(this, Language->Message("New name of \"%s\":", {quill::DisplayPath(name)}),
                            quill::DisplayPath(base), tryName);
        query.setWindowTitle(windowTitle());
        query.exec();
        DrawGridSelectCell(cell.x(), cell.y(), canSelect);
    }
}

void TFormQuill::ActionDisplayExifExecute() {
    if (!PhotoExists(FileName)) {
        ShowCannotOpen(FileName);
        return;
    }
    const QString file = FileName;
    TFormExif dialog(this, file, pmiKeepTimestamp->isChecked(), Language,
                     LoadNamedImage(QStringLiteral("shape_square")));
    dialog.RecordReset = [this, file](const std::function<void()>& reset) {
        const std::shared_ptr<TUndoRecording> recording = NewUndoRecording();
        try {
            recording->Record(*Language, file, [&reset] {
                reset();
                return true;
            });
        } catch (const EQuillError& e) {
            UserDialogs().Show(DialogRequest::Notice(e.Describe(), DialogIcon::Error), this);
            return false;
        }
        RecordUndoStep(kUndoResetOrientation, recording->Take());
        return true;
    };
    dialog.exec();
    if (dialog.FixedExif()) {
        RefreshThumbnail(file);
        DrawGrid->Refresh();
    }
}
