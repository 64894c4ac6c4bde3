#include "thumbnail_worker.h"

#include <QPushButton>

#include "Lang.h"
#include "app_wait.h"

TAsyncProgressWindowThumb::TAsyncProgressWindowThumb(QWidget* owner, TLanguage& language, QStringList Lines,
                                                     const TThumbnailSettings& settings)
    : QObject(owner), FLines(std::move(Lines)), FSettings(settings), FRunner(this) {
    FProgressWindow = std::make_unique<TProgressWindow>(owner);
    FProgressWindow->SetLabelText(
        language.TranslateUserMessage(QStringLiteral("Creating thumbnails, please wait...")));
    FProgressWindow->SetButtonCaption(language.TranslateUserMessage(QStringLiteral("Cancel")));
    FProgressWindow->SetProgressBounds(0, int(FLines.size()));
    // A cancel starts no further file; the files being built finish.
    FProgressWindow->OnCancel = [this] { FRunner.Cancel(); };
}

TAsyncProgressWindowThumb::~TAsyncProgressWindowThumb() = default;

void TAsyncProgressWindowThumb::Start() {
    FRunner.StartWithResults<std::unique_ptr<TGPBitmapEx>>(
        size_t(FLines.size()),
        [this](size_t AIndex) {
            // Pool thread: reads only the file list and the settings.
            bool unreadable = false;
            return BuildThumbnail(FLines.at(qsizetype(AIndex)), FSettings.DefaultColWidth,
                                  FSettings.DefaultRowHeight, FSettings.HighQuality, FSettings.EnlargeSmall,
                                  &unreadable);
        },
        [this](size_t AIndex, std::unique_ptr<TGPBitmapEx> thumbnail) {
            TakeThumbnail(int(AIndex), std::move(thumbnail));
        },
        [this] { LoopFinished(); });
}

void TAsyncProgressWindowThumb::Cancel() {
    if (FProgressWindow && FProgressWindow->Form() && !FProgressWindow->WantCancel()) {
        QPushButton* button = FProgressWindow->Form()->btnCancel;
        if (button->isEnabled()) button->click();
    }
    FRunner.Cancel();
}

void TAsyncProgressWindowThumb::TakeThumbnail(int AIndex, std::unique_ptr<TGPBitmapEx> thumbnail) {
    if (OnThumbnail) OnThumbnail(AIndex, std::move(thumbnail));
    FProgressWindow->SetProgressBy(1);
}

void TAsyncProgressWindowThumb::LoopFinished() {
    FTerminated = true;
    if (OnTerminate) OnTerminate(this);
    // The window goes as soon as the completion step is done.
    FProgressWindow->Destroy();
}
