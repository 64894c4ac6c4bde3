#pragma once
// The preview of the automatic rotation: the photos that will be turned,
// each with its thumbnail as stored and as it will be, its name, how it is
// stored and what the turn does, and a check box (all ticked) to leave a
// photo out. A turn that trims edge pixels says so, with their number: the
// tick is the answer, no crop question follows. It carries the automatic
// rotation's confirmation text, whose count follows the ticks, and is the
// one question asked: OK turns the ticked photos, Cancel none.
//
// Threads: the thumbnails are decoded on a batch runner and filled in as
// they arrive; everything else runs on the user-interface thread.

#include <QDialog>
#include <QImage>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "auto_rotate.h"
#include "batch_runner.h"
#include "common.h"
#include "run_report.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class TLanguage;

// A picture after the lossless transform `code`.
QImage TransformedPicture(const QImage& picture, TTransformCode code);

class TAutoRotatePreview : public QDialog {
    Q_OBJECT
public:
    // `question(count)`: the confirmation's text for `count` photos, shown
    // above the list.
    TAutoRotatePreview(QWidget* owner, const TLanguage& language, const QString& caption,
                       std::function<QString(int count)> question, std::vector<TAutoRotateCandidate> photos);
    ~TAutoRotatePreview() override;

    // The photos still ticked, in list order.
    QStringList Ticked() const;
    // The text above the list.
    QString Question() const;
    // Every thumbnail has arrived.
    bool ThumbnailsDone() const { return FThumbnailsDone; }

    QTreeWidget* List = nullptr;

    enum Column { kName, kStored, kTurned, kOrientation };
    // The edge of the thumbnails, in logical pixels.
    static constexpr int kThumbnailSize = 56;
    // Rows in view at the default size.
    static constexpr int kRowsInView = 8;

signals:
    void ThumbnailsReady();

private:
    void TicksChanged();
    void FitToContents();

    const std::vector<TAutoRotateCandidate> FPhotos;
    const TLanguage& FLanguage;
    const std::function<QString(int)> FQuestion;
    QLabel* FText = nullptr;
    QPushButton* FOk = nullptr;
    bool FThumbnailsDone = false;
    // Last: it goes first, waiting for the decodes that fill the list.
    std::unique_ptr<quill::BatchRunner> FRunner;
};
