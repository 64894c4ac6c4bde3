#pragma once
// The transform worker of the main window: turns a list of photos on a team
// of threads behind a progress window with a cancel button, hands every
// finished photo (with its new thumbnail) to the user-interface thread and
// collects the error texts of the batch.
//
// Threads: the worker's own thread runs the parallel loop and waits for it;
// the loop's threads take one file each. After each file the loop thread
// waits until the user-interface thread has taken the result in, so a
// cancel pressed there stops the batch after the files in progress. Every
// hand-over goes through the worker's own mutex, never through Qt's queue
// alone, so that thread checkers see it.

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common.h"
#include "thumbnail_builder.h"

class TLanguage;
class TProgressWindow;

class TAsyncProgressWindowRotate : public QObject {
    Q_OBJECT
public:
    // One file with the window's options; throws EQuillError on failure.
    using TTransformFile = std::function<void(const QString& file, TTransformCode code)>;
    // The new thumbnail of a changed file (nullptr when unreadable); runs on
    // the loop's threads.
    using TMakeThumbnail = std::function<std::unique_ptr<TGPBitmapEx>(const QString& file)>;

    // NewOrientation: the transform code of every file, or 0 to turn each
    // photo upright by its own orientation.
    TAsyncProgressWindowRotate(QWidget* owner, TLanguage& language, QStringList Lines, int NewOrientation,
                               TTransformFile transformFile, TMakeThumbnail makeThumbnail);
    // Cancels and waits for the threads, handling events meanwhile (a loop
    // thread may be waiting for a question to be answered); OnTerminate
    // does not run any more.
    ~TAsyncProgressWindowRotate() override;

    void Start();
    // As the cancel button: no further file starts.
    void Cancel();

    const QStringList& Lines() const { return FLines; }
    int NewOrientation() const { return FNewOrientation; }
    // Complete once OnTerminate runs.
    const QStringList& Errors() const { return FErrors; }
    // Files taken in by the user-interface thread so far.
    int Done() const { return FDone; }
    bool Terminated() const { return FTerminated; }
    TProgressWindow* ProgressWindow() const { return FProgressWindow.get(); }

    // User-interface thread, once per file that went through (also a file
    // whose question was refused, which stays as it was).
    std::function<void(const QString& file, std::unique_ptr<TGPBitmapEx> thumbnail)> OnFileDone;
    // User-interface thread, once, after the last file.
    std::function<void(TAsyncProgressWindowRotate* Sender)> OnTerminate;

private:
    struct TFinished {
        QString File;
        std::unique_ptr<TGPBitmapEx> Thumbnail;
    };

    void Execute();                   // worker thread
    void ProcessLine(size_t AIndex);  // loop thread
    void HandOver(TFinished finished);
    // Called by name from the loop threads: the queued call is then built
    // inside Qt, whose hand-over ThreadSanitizer cannot see, and not by a
    // template in our code, which it would take for a race.
    Q_INVOKABLE void TakeFinished();  // user-interface thread
    Q_INVOKABLE void LoopFinished();  // user-interface thread
    void AddError(const QString& text);
    void Release();  // lets waiting loop threads go on without being taken in

    const QStringList FLines;
    QStringList FErrors;
    const int FNewOrientation;
    std::unique_ptr<TProgressWindow> FProgressWindow;
    const TTransformFile FTransformFile;
    const TMakeThumbnail FMakeThumbnail;

    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FLoopEnded{false};
    bool FTerminated = false;
    bool FDestroying = false;
    int FDone = 0;

    // Shared with the loop threads, under FLock.
    std::mutex FLock;
    std::condition_variable FTaken;
    std::vector<TFinished> FFinished;
    QStringList FPendingErrors;
    long long FHandedOver = 0;
    long long FTakenIn = 0;
    bool FReleased = false;
};
