// Folder loading: the file search, the sorted cells shown at once, the
// thumbnail worker that fills them, and the completion step.

#include <QAction>
#include <QCheckBox>
#include <QCollator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Lang.h"
#include "app_wait.h"
#include "common.h"
#include "file_search.h"
#include "main.h"
#include "native_path.h"
#include "photo_failure.h"
#include "recovery_report.h"
#include "thumbnail_worker.h"

Q_LOGGING_CATEGORY(lcLoad, "quill.load", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransform, "quill.transform", QtInfoMsg)

namespace {

QString WithoutTrailingDelimiter(QString folder) {
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

bool OnUserInterfaceThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// What the person is told of a cache problem, with the system's words.
QString CacheProblemText(TLanguage& language, quill::ThumbnailCache::Problem problem, const QString& detail) {
    using Problem = quill::ThumbnailCache::Problem;
    switch (problem) {
        case Problem::Unusable:
            return language.Message("The thumbnail cache cannot be used: %s", {detail});
        case Problem::Damaged:
            return language.Message("The thumbnail cache was damaged and has been made anew: %s", {detail});
        case Problem::ReadOnly:
            return language.Message("The thumbnail cache cannot be written: %s", {detail});
        case Problem::Full:
            return language.Message("The disk of the thumbnail cache is full: %s", {detail});
        case Problem::None:
            break;
    }
    return QString();
}

}  // namespace

TThumbnailSettings TFormQuill::ThumbnailSettings() const {
    TThumbnailSettings settings;
    settings.DefaultColWidth = DrawGrid->DefaultColWidth();
    settings.DefaultRowHeight = DrawGrid->DefaultRowHeight();
    settings.HighQuality = pmiHiQuality->isChecked();
    settings.EnlargeSmall = pmiEnlargeSmall->isChecked();
    return settings;
}

std::shared_ptr<quill::PictureStore> TFormQuill::Pictures() {
    if (!FPictures) {
        const int64_t limit = int64_t(FThumbnailCacheLimitMB) << 20;
        FPictures = std::make_shared<quill::PictureStore>(
            std::make_unique<quill::ThumbnailCache>(quill::ThumbnailCache::DefaultPath(), limit), limit);
    }
    return FPictures;
}

std::unique_ptr<TGPBitmapEx> TFormQuill::CreateThumbnail(const QString& S) {
    quill::ObtainedThumbnail result = quill::ObtainThumbnail(*Pictures(), S, ThumbnailSettings(), true);
    if (result.state == quill::PhotoState::Unreadable && OnUserInterfaceThread())
        SetStatusText(0,
                      Language->TranslateUserMessage(QStringLiteral("Warning! Unable to read some images.")),
                      UnreadablePhotosText(*Language, {{S, result.failure}}, CurrentFolder));
    return std::move(result.thumbnail);
}

QString UnreadablePhotosText(const TLanguage& language, const std::vector<TUnreadablePhoto>& photos,
                             const QString& folder, size_t limit) {
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QStringList lines;
    for (size_t i = 0; i < photos.size() && i < limit; ++i) {
        const QString& path = photos[i].Path;
        // Named within the folder shown; a photo of a subfolder by its path there.
        const QString name = !folder.isEmpty() && path.startsWith(prefix) ? path.mid(prefix.size())
                                                                          : quill::FileNameOfPath(path);
        lines.append(quill::DisplayPath(name) + QStringLiteral(": ") +
                     PhotoFailureText(language, photos[i].Failure));
    }
    if (photos.size() > limit)
        lines.append(language.Message("and %u more", {(unsigned long long)(photos.size() - limit)}));
    return lines.join(QLatin1Char('\n'));
}

void TFormQuill::ClearImages() {
    FPhotos.Assign({});
    FPixelFirst = FPixelLast = 0;
    FPixelCells->Set(0, 0);
}

void TFormQuill::ShowFileCount() {
    const size_t count = FPhotos.Count();
    const QString word = count == 1 ? Language->TranslateUserMessage(QStringLiteral("file"))
                                    : Language->TranslateUserMessage(QStringLiteral("file(s)"));
    SetStatusText(1, QString::number(count) + QLatin1Char(' ') + word);
}

void TFormQuill::LoadFolder(const QString& Folder) {
    if (MakingThumbNails) {
        // One load at a time: the running one stops, and this folder is
        // loaded after it. The path field shows what comes.
        FFolderAfterLoad = WithoutTrailingDelimiter(Folder);
        // What a command wanted to choose and say after the running load
        // does not belong to another folder.
        FAfterLoad = TAfterLoad();
        edPath->setText(FFolderAfterLoad);
        if (FThumbWorker) FThumbWorker->Cancel();
        return;
    }
    FLoadClock.start();
    FLoadStalls.Start();
    FPhotos.ClearChoice();
    FPhotos.SetAnchor(-1);
    FPathInUse = false;
    MakingThumbNails = true;
    SetStatusText(0, QString());
    CurrentFolder = WithoutTrailingDelimiter(Folder);
    RememberFolder(CurrentFolder);
    edPath->setText(CurrentFolder);
    FollowInTree();
    // Pixels asked for the old list come in no more.
    FPager->Stop();

    QStringList files, leftovers;
    FindJpegFiles(CurrentFolder, files, StoredJpegSearchOptions(cbSubFolders->isChecked()), &leftovers);
    RecoverAndReport(leftovers, *Language, this);
    SortPaths(files);
    FillImages(files);
    // A photo asked for is in view from the start, so its screen comes first.
    if (const int chosen = IndexToChoose(); chosen > 0)
        DrawGrid->setTopRow(
            std::max(0, DrawGrid->CellOfIndex(size_t(chosen)).y() - DrawGrid->VisibleRowCount() / 2));

    auto* worker = new TAsyncProgressWindowThumb(this, *Language, std::move(files), FImagesSettings,
                                                 Pictures(), FPixelCells, quill::NativePath(CurrentFolder),
                                                 cbSubFolders->isChecked(), FWorkers);
    worker->OnThumbnail = [this](int AIndex, quill::ObtainedThumbnail result) {
        AddThumbnail(AIndex, std::move(result));
    };
    worker->OnTerminate = [this](TAsyncProgressWindowThumb* Sender) { ThumbThreadTerminate(Sender); };
    FThumbWorker = worker;
    StartFirstScreenWatch();
    UpdateActions();
    worker->Start();
}

// The cell of the photo asked for ("quill PHOTO", a photo dropped on the
// window); the first otherwise.
int TFormQuill::IndexToChoose() const {
    if (FChooseAfterLoad.isEmpty()) return 0;
    return int(std::max(0LL, FPhotos.IndexOf(FChooseAfterLoad)));
}

// By path, ignoring case by the rules of the locale; through sort keys, so
// that a large folder sorts without holding up the window.
void TFormQuill::SortPaths(QStringList& paths) const {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keys;
    keys.reserve(size_t(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) keys.emplace_back(collator.sortKey(paths[i]), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    QStringList sorted;
    sorted.reserve(paths.size());
    for (const auto& key : keys) sorted.append(paths[key.second]);
    paths = std::move(sorted);
}

// A cell for every file, empty until its thumbnail comes; the grid sized
// for them and shown from the top.
void TFormQuill::FillImages(const QStringList& files) {
    const TThumbnailSettings settings = ThumbnailSettings();
    // A photo shown again at the same cell size keeps its pixels until its
    // file has been looked at again: a refresh does not blank the grid.
    std::unordered_map<QString, std::unique_ptr<TGPBitmapEx>> shown;
    if (settings == FImagesSettings)
        for (TImageEntry& entry : FPhotos)
            if (entry.Thumbnail && entry.State == quill::PhotoState::Ready)
                shown.emplace(entry.Path, std::move(entry.Thumbnail));
    quill::PhotoList::Entries photos;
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
    FPhotos.Assign(std::move(photos));
    FImagesSettings = settings;
    // Kept pixels may be anywhere in the new list.
    FPixelFirst = 0;
    FPixelLast = FPhotos.Count();
    UpdateRowCount();
    DrawGrid->FocusCell(0, 0);
    DrawGrid->setTopRow(0);
    DrawGrid->Refresh();
    UpdatePixelRange();
}

void TFormQuill::AddThumbnail(int AIndex, quill::ObtainedThumbnail result) {
    const TImageEntry* entry = FPhotos.Photo(AIndex);
    if (!FThumbWorker || !entry) return;
    // Scrolled meanwhile: the pager brings the pixels.
    if (!entry->Changed && TakeObtained(size_t(AIndex), result)) FPagesTimer.start();
    FirstScreenCellDone(size_t(AIndex));
}

void TFormQuill::ThumbThreadTerminate(TAsyncProgressWindowThumb* Sender) {
    const bool partial = Sender->Done() < Sender->Lines().size();
    DropUnshownImages();
    UpdateRowCount();
    const int chosen = IndexToChoose();
    // A photo asked for in a folder that loads next is chosen by that load.
    if (FFolderAfterLoad.isEmpty()) FChooseAfterLoad.clear();
    const QPoint chosenCell = DrawGrid->CellOfIndex(size_t(chosen));
    const int col = chosenCell.x(), row = chosenCell.y();
    // The view stays where the person scrolled it during the load.
    DrawGrid->FocusCell(col, row);
    DrawGrid->Refresh();
    bool canSelect = true;
    DrawGridSelectCell(col, row, canSelect);
    ShowFileCount();
    MakingThumbNails = false;
    ReportLoadEnd(Sender, partial);
    FLoadStalls.Stop();
    // The worker goes with its progress window once this step has returned.
    FThumbWorker = nullptr;
    Sender->deleteLater();
    UpdatePixelRange();
    UpdateActions();
    FocusGrid();
    emit LoadFinished();
    if (!FFolderAfterLoad.isEmpty()) {
        const QString next = std::exchange(FFolderAfterLoad, QString());
        if (QFileInfo(next).isDir()) LoadFolder(next);
    }
}

// Files that could not be read, and after a cancel those not reached, drop
// out; the others keep their order.
void TFormQuill::DropUnshownImages() {
    FUnreadable.clear();
    for (const TImageEntry& entry : std::as_const(FPhotos))
        if (entry.State == quill::PhotoState::Unreadable) FUnreadable.push_back({entry.Path, entry.Failure});
    FPhotos.RemoveIf([](const TImageEntry& entry) { return entry.State != quill::PhotoState::Ready; });
    // Pixels moved with their entries.
    FPixelFirst = 0;
    FPixelLast = FPhotos.Count();
}

void TFormQuill::ReportLoadEnd(TAsyncProgressWindowThumb* Sender, bool partial) {
    QStringList notes;
    if (partial)
        notes.append(Language->TranslateUserMessage(
            QStringLiteral("The list is incomplete: the load was cancelled.")));
    QString detail;
    const quill::ThumbnailCache::Problem problem = Pictures()->TakeProblem(&detail);
    if (problem != quill::ThumbnailCache::Problem::None)
        notes.append(CacheProblemText(*Language, problem, quill::DisplayPath(detail)));
    // The files left out, named with why in the warning's tooltip.
    QString toolTip;
    if (!FUnreadable.empty()) {
        notes.prepend(Language->TranslateUserMessage(QStringLiteral("Warning! Unable to read some images.")));
        toolTip = UnreadablePhotosText(*Language, FUnreadable, CurrentFolder);
    }
    // What the command that asked for this load chooses and says comes first.
    if (!FAfterLoad.status.isEmpty()) {
        const TAfterLoad after = std::exchange(FAfterLoad, TAfterLoad());
        ChoosePhotos(after.choose);
        notes.prepend(after.status);
        if (toolTip.isEmpty()) toolTip = after.statusTip;
    }
    if (!notes.isEmpty()) SetStatusText(0, notes.join(QLatin1Char(' ')), toolTip);

    if (!FFirstScreenTold) TellFirstScreen();
    qCDebug(lcLoad).noquote() << QStringLiteral("loaded %1 of %2 files in %3 ms (%4 from cache)")
                                     .arg(FPhotos.Count())
                                     .arg(Sender->Lines().size())
                                     .arg(FLoadClock.elapsed())
                                     .arg(Sender->FromStore());
}

// ---------------------------------------------------------------- measurements

// The first screen: the cells in view when the load starts.
void TFormQuill::StartFirstScreenWatch() {
    const int top = DrawGrid->TopRow();
    FFirstScreenEnd =
        std::min(FPhotos.Count(), size_t(DrawGrid->IndexOfCell(0, top + DrawGrid->RowsInView())));
    FFirstScreenLeft = FFirstScreenEnd - std::min(FFirstScreenEnd, size_t(DrawGrid->IndexOfCell(0, top)));
    FFirstScreenTold = false;
    if (FFirstScreenLeft == 0) TellFirstScreen();
}

void TFormQuill::FirstScreenCellDone(size_t index) {
    if (FFirstScreenTold || index >= FFirstScreenEnd) return;
    if (--FFirstScreenLeft == 0) TellFirstScreen();
}

void TFormQuill::TellFirstScreen() {
    FFirstScreenTold = true;
    qCDebug(lcLoad).noquote() << QStringLiteral("first screen in %1 ms").arg(FLoadClock.elapsed());
}

void TFormQuill::StopThumbnailWorker(bool processEvents) {
    FFolderAfterLoad.clear();
    if (!FThumbWorker) return;
    FThumbWorker->Cancel();
    if (processEvents && MakingThumbNails) {
        // The files already started finish; their thumbnails come in and the
        // completion step runs, all inside this loop.
        QEventLoop loop;
        connect(this, &TFormQuill::LoadFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (FThumbWorker) {
        // The form is going away: nothing of the load is taken in any more.
        TAsyncProgressWindowThumb* worker = FThumbWorker;
        FThumbWorker = nullptr;
        worker->OnThumbnail = nullptr;
        worker->OnTerminate = nullptr;
        delete worker;
        MakingThumbNails = false;
    }
}
