#pragma once
// One folder load: builds the thumbnails of its file list on the batch
// runner's pool behind a progress window.
//
// Threads: the pool threads build thumbnails from the file list and the
// settings copied at the start, and never touch a widget; everything else,
// the callbacks included, runs on the user-interface thread.

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

#include "batch_runner.h"
#include "thumbnail_builder.h"

class QWidget;
class TLanguage;
class TProgressWindow;

// What a load builds its thumbnails with: read from the window once, when
// the load starts, so that the pool threads never read a widget.
struct TThumbnailSettings {
    int DefaultColWidth = 110;
    int DefaultRowHeight = 130;
    bool HighQuality = true;
    bool EnlargeSmall = true;
};

// Every thumbnail built is handed to OnThumbnail, taken in batches between
// the window's painting and input; OnTerminate runs exactly once, after the
// last of them (when all are done, or after a cancel once the files already
// started are done). A cancel starts no further file. The builders never
// wait for the user-interface thread.
class TAsyncProgressWindowThumb : public QObject {
    Q_OBJECT
public:
    TAsyncProgressWindowThumb(QWidget* owner, TLanguage& language, QStringList Lines,
                              const TThumbnailSettings& settings);
    // Cancels and waits for the files in progress; no callback runs any more.
    ~TAsyncProgressWindowThumb() override;

    void Start();
    // Asks the running load to stop, as the cancel button does.
    void Cancel();
    bool Terminated() const { return FTerminated; }

    const QStringList& Lines() const { return FLines; }
    TProgressWindow* ProgressWindow() const { return FProgressWindow.get(); }

    // AIndex is the file's place in Lines(); the thumbnail is null for a
    // file that could not be read.
    std::function<void(int AIndex, std::unique_ptr<TGPBitmapEx> thumbnail)> OnThumbnail;
    std::function<void(TAsyncProgressWindowThumb* Sender)> OnTerminate;

private:
    void TakeThumbnail(int AIndex, std::unique_ptr<TGPBitmapEx> thumbnail);
    void LoopFinished();

    const QStringList FLines;
    std::unique_ptr<TProgressWindow> FProgressWindow;
    const TThumbnailSettings FSettings;
    bool FTerminated = false;
    // Last: it goes first, waiting for the builders that read the members above.
    quill::TBatchRunner FRunner;
};
