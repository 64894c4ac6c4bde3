#pragma once
// The preview of the automatic rotation: the photos that will be turned,
// each with its thumbnail as stored and as it will be, its name and its
// orientation in words, and a check box (all ticked) to leave a photo out.
// It carries the automatic rotation's confirmation text and is the one
// question asked: OK turns the ticked photos, Cancel none.
//
// Threads: the thumbnails are decoded on a batch runner and filled in as
// they arrive; everything else runs on the user-interface thread.

#include <QDialog>
#include <QImage>
#include <QStringList>
#include <memory>

#include "batch_runner.h"
#include "run_report.h"

class QTreeWidget;
class TLanguage;

// A picture after the lossless transform `code` (1..7, see common.h).
QImage TransformedPicture(const QImage& picture, TTransformCode code);

class TAutoRotatePreview : public QDialog {
    Q_OBJECT
public:
    // `question`: the confirmation's text, shown above the list.
    TAutoRotatePreview(QWidget* owner, const TLanguage& language, const QString& caption,
                       const QString& question, const QStringList& files);
    ~TAutoRotatePreview() override;

    // The photos still ticked, in list order.
    QStringList Ticked() const;
    // Every thumbnail has arrived.
    bool ThumbnailsDone() const { return FThumbnailsDone; }

    QTreeWidget* List = nullptr;

    // The edge of the thumbnails, in logical pixels.
    static constexpr int kThumbnailSize = 96;

signals:
    void ThumbnailsReady();

private:
    const QStringList FFiles;
    const TLanguage& FLanguage;
    bool FThumbnailsDone = false;
    // Last: it goes first, waiting for the decodes that fill the list.
    std::unique_ptr<quill::TBatchRunner> FRunner;
};
