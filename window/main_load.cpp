// Folder loading: the file search, the start of the thumbnail worker and
// the completion step.

#include <QAction>
#include <QCheckBox>
#include <QCollator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>

#include "Lang.h"
#include "app_wait.h"
#include "common.h"
#include "main.h"
#include "thumbnail_worker.h"

Q_LOGGING_CATEGORY(lcLoad, "quill.load", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransform, "quill.transform", QtInfoMsg)

namespace {

// The grid repaints once while loading, when this file of the search order
// is done, so that the first thumbnails show before the end.
constexpr int kEarlyRepaintIndex = 50;
constexpr int kStallTickMs = 5;

QString WithoutTrailingDelimiter(QString folder) {
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

bool OnUserInterfaceThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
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

std::unique_ptr<TGPBitmapEx> TFormQuill::CreateThumbnail(const QString& S) {
    const TThumbnailSettings settings = ThumbnailSettings();
    bool unreadable = false;
    std::unique_ptr<TGPBitmapEx> thumbnail =
        BuildThumbnail(S, settings.DefaultColWidth, settings.DefaultRowHeight, settings.HighQuality,
                       settings.EnlargeSmall, &unreadable);
    if (!thumbnail && unreadable && OnUserInterfaceThread())
        SetStatusText(0,
                      Language->TranslateUserMessage(QStringLiteral("Warning! Unable to read some images.")));
    return thumbnail;
}

void TFormQuill::ClearImages() { Images.clear(); }

void TFormQuill::LoadFolder(const QString& Folder) {
    if (MakingThumbNails) {
        // One load at a time: show the person the one that runs.
        if (FThumbWorker && FThumbWorker->ProgressWindow()) FThumbWorker->ProgressWindow()->BringToFront();
        return;
    }
    FLoadClock.start();
    StartStallWatch();
    FGridSelection.clear();
    MakingThumbNails = true;
    SetStatusText(0, QString());
    CurrentFolder = WithoutTrailingDelimiter(Folder);
    edPath->setText(CurrentFolder);
    ClearImages();
    DrawGrid->Refresh();

    QStringList files, leftovers;
    FindJpegFiles(CurrentFolder, files, cbSubFolders->isChecked(), &leftovers);
    RecoverAndReport(leftovers, *Language, this);

    auto* worker = new TAsyncProgressWindowThumb(this, *Language, std::move(files), ThumbnailSettings());
    worker->OnThumbnail = [this](int AIndex, std::unique_ptr<TGPBitmapEx> thumbnail) {
        AddThumbnail(AIndex, std::move(thumbnail));
    };
    worker->OnTerminate = [this](TAsyncProgressWindowThumb* Sender) { ThumbThreadTerminate(Sender); };
    FThumbWorker = worker;
    UpdateActions();
    worker->Start();
}

void TFormQuill::AddThumbnail(int AIndex, std::unique_ptr<TGPBitmapEx> thumbnail) {
    if (!FThumbWorker) return;
    if (thumbnail) Images.push_back(TImageEntry{FThumbWorker->Lines().at(AIndex), std::move(thumbnail)});
    if (AIndex == kEarlyRepaintIndex) DrawGrid->Refresh();
}

void TFormQuill::SortImages() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(Images.begin(), Images.end(), [&collator](const TImageEntry& a, const TImageEntry& b) {
        return collator.compare(a.Path, b.Path) < 0;
    });
}

void TFormQuill::ThumbThreadTerminate(TAsyncProgressWindowThumb* Sender) {
    SortImages();
    const int n = int(Images.size());
    const int c = DrawGrid->ColCount();
    DrawGrid->setRowCount(n / c + (n % c != 0 ? 1 : 0));
    DrawGrid->FocusCell(0, 0);
    DrawGrid->Refresh();
    DrawGrid->setTopRow(0);
    bool canSelect = true;
    DrawGridSelectCell(0, 0, canSelect);
    SetStatusText(
        1, QString::number(n) + QLatin1Char(' ') + Language->TranslateUserMessage(QStringLiteral("file(s)")));
    MakingThumbNails = false;
    qCDebug(lcLoad).noquote() << QStringLiteral("loaded %1 of %2 files in %3 ms")
                                     .arg(n)
                                     .arg(Sender->Lines().size())
                                     .arg(FLoadClock.elapsed());
    StopStallWatch();
    // The worker goes with its progress window once this step has returned.
    FThumbWorker = nullptr;
    Sender->deleteLater();
    UpdateActions();
    emit LoadFinished();
}

// Ticks every few milliseconds while a load runs; a late tick is a stall.
void TFormQuill::StartStallWatch() {
    if (!lcLoad().isDebugEnabled()) return;
    FStallTimer.setInterval(kStallTickMs);
    FStallTimer.setTimerType(Qt::PreciseTimer);
    FLongestStall = 0;
    FStallClock.start();
    FStallTimer.start();
}

void TFormQuill::StallTick() {
    FLongestStall = std::max(FLongestStall, FStallClock.restart() - kStallTickMs);
}

void TFormQuill::StopStallWatch() {
    if (!FStallTimer.isActive()) return;
    FStallTimer.stop();
    // The completion step itself counts too.
    FLongestStall = std::max(FLongestStall, FStallClock.elapsed() - kStallTickMs);
    qCDebug(lcLoad).noquote() << QStringLiteral("longest user-interface stall during the load: %1 ms")
                                     .arg(std::max<qint64>(0, FLongestStall));
}

void TFormQuill::StopThumbnailWorker(bool processEvents) {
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
