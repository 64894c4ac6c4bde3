#pragma once
// The viewer inside the program: one photo of the grid at a time, fitted to
// the window, as stored or as viewers show it (its orientation applied),
// with 100 % zoom and panning. It moves through the grid's photos in grid
// order (the grid's selection follows) and takes the main window's
// transform commands, which run through the window's own transform batch.
//
// Threads: the photos are decoded on a batch runner, at the smallest DCT
// scale that covers the window (full size only at 100 %); the current photo
// first, then the next and the previous one. Everything else runs on the
// user-interface thread. At most the current, previous and next photos are
// kept decoded.

#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "batch_runner.h"
#include "jpeg_failure.h"
#include "orientation.h"
#include "stall_watch.h"

class QAction;
class QLabel;
class TLanguage;

// The transform that draws a picture of size `stored` as viewers show a
// photo stored with `orientation` (quill::imaging::OrientedPicture).
QTransform OrientationTransform(quill::Orientation orientation, QSize stored);

namespace quill {

class PhotoList;  // photo_list.h

// What the viewer needs of the window that opens it; the window outlives it.
struct ViewerSite {
    const quill::PhotoList* photos = nullptr;
    const TLanguage* language = nullptr;
    // The window's commands that act on the photo shown, with their keys.
    QList<QAction*> commands;
    // Makes the photo at a place of the list the grid's current and only
    // chosen one, in view.
    std::function<void(int index)> chooseInGrid;
    // The window takes the activation and the grid the focus.
    std::function<void()> returnToGrid;
};

}  // namespace quill

class TViewer : public QWidget {
    Q_OBJECT
public:
    // A window of its own over `window`.
    TViewer(QWidget* window, quill::ViewerSite site);
    ~TViewer() override;

    // Shows the photo of the grid at `index` and makes it the grid's only
    // selected photo.
    void ShowPhoto(int index);
    // Back to the grid: the viewer hides and lets its pictures go.
    void ReturnToGrid();

    int Index() const;
    const QString& Path() const { return FPath; }
    bool Oriented() const { return FOriented; }
    bool FullSize() const { return FFullSize; }
    QPointF Pan() const { return FPan; }
    QString StatusLine() const;
    // The picture on screen as stored (not yet oriented or scaled); null
    // while it is being decoded.
    QImage StoredPicture() const;
    // The picture as it is drawn before scaling: oriented when asked.
    QImage ShownPicture() const;
    // What is shown instead of a photo that cannot be decoded, and why; ""
    // while there is a picture or one is on its way.
    QString FailureText() const;
    // Photos held decoded.
    size_t Decoded() const { return FPictures.size(); }

    void SetOriented(bool oriented);
    void SetFullSize(bool fullSize);

    // A photo of the list was changed: its picture is decoded anew.
    void PhotoChanged(const QString& path);
    // A transform batch has ended: a viewer on screen takes the activation
    // back from its progress window.
    void TransformFinished();

signals:
    // The current photo's picture has arrived and was drawn (or failed).
    void PictureShown(const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct TPicture {
        QImage image;  // as stored, at the scale of `full`
        int width = 0, height = 0;
        quill::Orientation orientation = quill::Orientation::None;
        bool full = false;     // decoded at full size
        bool pending = false;  // a decode is on its way
        bool failed = false;
        quill::jpeg::JpegFailure failure = quill::jpeg::JpegFailure::None;  // why it failed
        QSize cover;  // the view size it was decoded for
    };
    struct TRequest {
        QString path;
        QSize view;  // empty: full size
    };

    void MoveTo(int index);
    void Request();
    void StartDecodes();
    void DecodesEnded();
    void TakeDecoded(const TRequest& request, TPicture picture);
    void DropFar();
    void UpdateStatus();
    void ClampPan();
    QRect PictureArea() const;
    QSize ViewPixels() const;
    QString PathAt(int index) const;
    const TPicture* Current() const;

    quill::ViewerSite FSite;
    QLabel* FStatus = nullptr;
    QString FPath;
    bool FOriented = false;
    bool FFullSize = false;
    QPointF FPan;  // device pixels of the picture at the view's top left
    QPoint FDragFrom;
    std::map<QString, TPicture> FPictures;
    std::vector<TRequest> FWanted;
    // Fitted pictures drawn lately, so that a repaint does not scale again.
    QImage FFitted;
    QString FFittedKey;
    // With the viewer's debug output on: from showing the first photo to
    // the return to the grid.
    quill::StallWatch* FStalls;
    // Last: it goes first, waiting for the decodes that fill the members above.
    std::unique_ptr<quill::BatchRunner> FRunner;
};
