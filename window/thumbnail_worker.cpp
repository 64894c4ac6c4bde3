#include "thumbnail_worker.h"

#include <QPushButton>

#include "Lang.h"
#include "app_wait.h"
#include "native_path.h"

namespace quill {

void CellRange::Set(size_t first, size_t last) {
    const std::lock_guard<std::mutex> guard(lock_);
    first_ = first;
    last_ = last;
}

bool CellRange::Contains(size_t index) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return index >= first_ && index < last_;
}

}  // namespace quill

TAsyncProgressWindowThumb::TAsyncProgressWindowThumb(QWidget* owner, TLanguage& language, QStringList lines,
                                                     const TThumbnailSettings& settings,
                                                     std::shared_ptr<quill::PictureStore> store,
                                                     std::shared_ptr<const quill::CellRange> pixelCells,
                                                     std::string folder, bool subfolders,
                                                     std::shared_ptr<quill::WorkerPool> workers)
    : QObject(owner),
      FLines(std::move(lines)),
      FSettings(settings),
      FStore(std::move(store)),
      FPixelCells(std::move(pixelCells)),
      FFolder(std::move(folder)),
      FSubfolders(subfolders),
      FRunner(this, std::move(workers)) {
    FProgressWindow = std::make_unique<TProgressWindow>(owner);
    FProgressWindow->SetLabelText(
        language.TranslateUserMessage(QStringLiteral("Creating thumbnails, please wait...")));
    FProgressWindow->SetButtonCaption(language.TranslateUserMessage(QStringLiteral("Cancel")));
    FProgressWindow->SetProgressBounds(0, int(FLines.size()));
    // The person goes on using the grid while the load runs.
    FProgressWindow->Form()->TakesActivationBack = false;
    // A cancel starts no further file; the files being built finish.
    FProgressWindow->OnCancel = [this] { FRunner.Cancel(); };
}

TAsyncProgressWindowThumb::~TAsyncProgressWindowThumb() = default;

void TAsyncProgressWindowThumb::Start() {
    // One item per file, and last the tidying of the store.
    const size_t files = size_t(FLines.size());
    FRunner.StartWithResults<quill::ObtainedThumbnail>(
        files + 1,
        [this, files](size_t AIndex) {
            if (AIndex < files) return ProcessLine(AIndex);
            TidyStore();
            return quill::ObtainedThumbnail();
        },
        [this, files](size_t AIndex, quill::ObtainedThumbnail result) {
            if (AIndex < files) TakeThumbnail(int(AIndex), std::move(result));
        },
        [this] { LoopFinished(); });
}

quill::ObtainedThumbnail TAsyncProgressWindowThumb::ProcessLine(size_t AIndex) {
    return quill::ObtainThumbnail(*FStore, FLines.at(qsizetype(AIndex)), FSettings,
                                  FPixelCells->Contains(AIndex));
}

void TAsyncProgressWindowThumb::TidyStore() {
    std::vector<std::string> present, folders{FFolder};
    present.reserve(size_t(FLines.size()));
    for (const QString& line : FLines) {
        present.push_back(quill::NativePath(line));
        const size_t slash = present.back().rfind('/');
        if (FSubfolders && slash != std::string::npos &&
            present.back().compare(0, slash, folders.back()) != 0)
            folders.push_back(present.back().substr(0, slash));
    }
    FStore->Tidy(folders, present);
}

void TAsyncProgressWindowThumb::Cancel() {
    if (FProgressWindow && FProgressWindow->Form() && !FProgressWindow->WantCancel()) {
        QPushButton* button = FProgressWindow->Form()->btnCancel;
        if (button->isEnabled()) button->click();
    }
    FRunner.Cancel();
}

void TAsyncProgressWindowThumb::Prioritize(const std::vector<size_t>& indices) {
    FRunner.Prioritize(indices);
}

void TAsyncProgressWindowThumb::TakeThumbnail(int AIndex, quill::ObtainedThumbnail result) {
    ++FDone;
    if (result.fromStore) ++FFromStore;
    if (OnThumbnail) OnThumbnail(AIndex, std::move(result));
    FProgressWindow->SetProgressBy(1);
}

void TAsyncProgressWindowThumb::LoopFinished() {
    FTerminated = true;
    if (OnTerminate) OnTerminate(this);
    // The window goes as soon as the completion step is done.
    FProgressWindow->Destroy();
}
