#include "viewer.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTransform>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "Lang.h"
#include "image_reader.h"
#include "jpeg_meta.h"
#include "native_path.h"
#include "photo_failure.h"
#include "photo_list.h"
#include "run_report.h"

Q_LOGGING_CATEGORY(lcViewer, "quill.viewer", QtInfoMsg)

namespace {

constexpr int kWheelStepPixels = 80;
constexpr int kDecodeThreads = 2;

}  // namespace

QTransform OrientationTransform(quill::Orientation orientation, QSize stored) {
    using quill::Orientation;
    QTransform raw;
    switch (orientation) {
        case Orientation::FlipHorizontal:
            raw.scale(-1, 1);
            break;
        case Orientation::Rotate180:
            raw.scale(-1, -1);
            break;
        case Orientation::FlipVertical:
            raw.scale(1, -1);
            break;
        case Orientation::Transpose:
            raw = QTransform().rotate(90) * QTransform::fromScale(-1, 1);
            break;
        case Orientation::RotateRight:
            raw.rotate(90);
            break;
        case Orientation::Transverse:
            raw = QTransform().rotate(90) * QTransform::fromScale(1, -1);
            break;
        case Orientation::RotateLeft:
            raw.rotate(270);
            break;
        case Orientation::None:
        case Orientation::Normal:
        case Orientation::Other:
            break;
    }
    // Moved back into the positive quarter, as QImage::transformed does.
    return QImage::trueMatrix(raw, stored.width(), stored.height());
}

TViewer::TViewer(QWidget* window, quill::ViewerSite site)
    : QWidget(window, Qt::Window),
      FSite(std::move(site)),
      FStalls(new quill::StallWatch(lcViewer, QStringLiteral("the viewer's walk"), this)),
      FRunner(std::make_unique<quill::BatchRunner>(this, kDecodeThreads, quill::WorkerPriority::Background)) {
    setObjectName(QStringLiteral("Viewer"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("ViewerStatus"));
    FStatus->setAutoFillBackground(true);
    FStatus->setContentsMargins(6, 3, 6, 3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(FStatus);
    // The main window's commands, with their keys, act on the photo shown:
    // the grid's selection follows the viewer.
    addActions(FSite.commands);
}

void TViewer::TransformFinished() {
    // The progress window of a transform hands the activation to the main
    // window; a transform started here comes back here.
    if (!isVisible()) return;
    raise();
    activateWindow();
}

TViewer::~TViewer() = default;

// ---------------------------------------------------------------- moving

QString TViewer::PathAt(int index) const {
    const TImageEntry* entry = FSite.photos->Photo(index);
    return entry ? entry->Path : QString();
}

int TViewer::Index() const { return int(FSite.photos->IndexOf(FPath)); }

void TViewer::ShowPhoto(int index) {
    if (PathAt(index).isEmpty()) return;
    if (!isVisible()) {
        setGeometry(parentWidget()->geometry());
        FFullSize = false;
        FStalls->Start();
    }
    MoveTo(index);
    show();
    raise();
    activateWindow();
    setFocus();
}

void TViewer::MoveTo(int index) {
    const QString path = PathAt(index);
    if (path.isEmpty()) return;
    if (path != FPath) {
        FPath = path;
        FFullSize = false;
        FPan = QPointF();
    }
    setWindowTitle(QStringLiteral("%1 - %2").arg(quill::DisplayPath(quill::FileNameOfPath(path)),
                                                 QGuiApplication::applicationDisplayName()));
    FSite.chooseInGrid(index);
    Request();
    UpdateStatus();
    update();
}

void TViewer::ReturnToGrid() {
    hide();
    FStalls->Stop();
    FPictures.clear();
    FWanted.clear();
    FFitted = QImage();
    FFittedKey.clear();
    FSite.returnToGrid();
}

void TViewer::PhotoChanged(const QString& path) {
    FPictures.erase(path);
    if (isVisible() && path == FPath) {
        FFittedKey.clear();
        Request();
        UpdateStatus();
    }
}

// ---------------------------------------------------------------- decoding

namespace {

// Decodes a photo at the smallest DCT scale whose picture fitted into
// `view` loses no detail; full size for an empty view. Pool thread.
struct TDecoded {
    QImage image;
    int width = 0, height = 0;
    quill::Orientation orientation = quill::Orientation::None;
    bool failed = true;
    quill::jpeg::JpegFailure failure = quill::jpeg::JpegFailure::Unknown;
};

TDecoded DecodeForView(const QString& path, QSize view) {
    TDecoded out;
    quill::imaging::JpegFileReader reader(path);
    const std::vector<uint8_t>& bytes = reader.all();
    if (bytes.empty()) {
        out.failure = reader.failure();
        return out;
    }
    const quill::jpeg::ImageHeader header = quill::jpeg::ReadImageHeader(bytes.data(), bytes.size());
    if (!header.readable || header.width <= 0 || header.height <= 0) {
        out.failure = quill::jpeg::DiagnoseFailure(bytes.data(), bytes.size(), std::string());
        return out;
    }
    out.orientation = header.orientation;
    QSize cover;  // full size
    if (view.isValid()) cover = QSize(header.width, header.height).scaled(view, Qt::KeepAspectRatio);
    if (cover.width() >= header.width) cover = QSize();
    const auto speed =
        cover.isEmpty() ? quill::imaging::DecodeSpeed::Accurate : quill::imaging::DecodeSpeed::Fast;
    quill::imaging::DecodedJpeg decoded =
        quill::imaging::DecodeJpeg(bytes.data(), bytes.size(), cover, speed);
    out.image = std::move(decoded.image);
    out.width = decoded.width;
    out.height = decoded.height;
    out.failed = out.image.isNull();
    out.failure = decoded.failure;
    return out;
}

}  // namespace

QSize TViewer::ViewPixels() const {
    const QSize area = PictureArea().size() * devicePixelRatioF();
    return area.isEmpty() ? QSize(1, 1) : area;
}

void TViewer::Request() {
    const int index = Index();
    FWanted.clear();
    if (index < 0) return;
    const QSize view = ViewPixels();
    FWanted.push_back({FPath, FFullSize ? QSize() : view});
    for (const int near : {index + 1, index - 1}) {
        const QString path = PathAt(near);
        if (!path.isEmpty()) FWanted.push_back({path, view});
    }
    DropFar();
    // What the running batch has not started yet may no longer be wanted:
    // it ends after the decodes in progress, and the next one starts from
    // what is wanted now, the current photo first.
    if (FRunner->Busy()) FRunner->Cancel();
    StartDecodes();
}

void TViewer::DecodesEnded() {
    // Items a cancel left unstarted are asked for again when still wanted.
    for (auto it = FPictures.begin(); it != FPictures.end();) {
        TPicture& picture = it->second;
        if (picture.pending && picture.image.isNull()) {
            it = FPictures.erase(it);
            continue;
        }
        picture.pending = false;
        ++it;
    }
    StartDecodes();
}

void TViewer::DropFar() {
    for (auto it = FPictures.begin(); it != FPictures.end();) {
        const bool wanted = std::any_of(FWanted.begin(), FWanted.end(),
                                        [&it](const TRequest& r) { return r.path == it->first; });
        it = wanted ? std::next(it) : FPictures.erase(it);
    }
}

void TViewer::StartDecodes() {
    // One batch at a time; its end starts what was asked for meanwhile.
    if (FRunner->Busy()) return;
    auto batch = std::make_shared<std::vector<TRequest>>();
    for (const TRequest& request : FWanted) {
        const auto found = FPictures.find(request.path);
        if (found != FPictures.end()) {
            const TPicture& have = found->second;
            const bool enough =
                have.failed || have.full || (request.view.isValid() && have.cover == request.view);
            if (enough || have.pending) continue;
        }
        // A picture being replaced stays on screen meanwhile.
        TPicture& slot = FPictures[request.path];
        slot.pending = true;
        batch->push_back(request);
    }
    if (batch->empty()) return;
    FRunner->StartWithResults<TDecoded>(
        batch->size(), [batch](size_t i) { return DecodeForView((*batch)[i].path, (*batch)[i].view); },
        [this, batch](size_t i, TDecoded decoded) {
            const TRequest& request = (*batch)[i];
            TPicture picture;
            picture.image = std::move(decoded.image);
            picture.width = decoded.width;
            picture.height = decoded.height;
            picture.orientation = decoded.orientation;
            picture.failed = decoded.failed;
            picture.failure = decoded.failure;
            picture.full =
                !request.view.isValid() || (!picture.failed && picture.image.width() >= picture.width);
            picture.cover = request.view;
            TakeDecoded(request, std::move(picture));
        },
        [this] { DecodesEnded(); });
}

void TViewer::TakeDecoded(const TRequest& request, TPicture picture) {
    // Dropped meanwhile (moved away, or the photo changed): out of date.
    const auto found = FPictures.find(request.path);
    if (found == FPictures.end()) return;
    found->second = std::move(picture);
    if (request.path != FPath) return;
    FFittedKey.clear();
    UpdateStatus();
    if (isVisible()) repaint();
    emit PictureShown(request.path);
}

const TViewer::TPicture* TViewer::Current() const {
    const auto found = FPictures.find(FPath);
    return found == FPictures.end() || found->second.image.isNull() ? nullptr : &found->second;
}

QString TViewer::FailureText() const {
    const auto found = FPictures.find(FPath);
    if (found == FPictures.end() || !found->second.failed) return QString();
    return FSite.language->Message("Unable to show \"%s\": %s",
                                   {quill::DisplayPath(quill::FileNameOfPath(FPath)),
                                    PhotoFailureText(*FSite.language, found->second.failure)});
}

QImage TViewer::StoredPicture() const {
    const TPicture* picture = Current();
    return picture ? picture->image : QImage();
}

QImage TViewer::ShownPicture() const {
    const TPicture* picture = Current();
    if (!picture) return QImage();
    return FOriented ? quill::imaging::OrientedPicture(picture->image, picture->orientation) : picture->image;
}

// ---------------------------------------------------------------- showing

void TViewer::SetOriented(bool oriented) {
    FOriented = oriented;
    FPan = QPointF();
    FFittedKey.clear();
    UpdateStatus();
    update();
}

void TViewer::SetFullSize(bool fullSize) {
    if (FFullSize == fullSize) return;
    FFullSize = fullSize;
    FPan = QPointF();
    if (fullSize) {
        // Centred on the middle of the photo.
        const TPicture* picture = Current();
        if (picture) {
            const bool turned = FOriented && quill::SwapsSides(picture->orientation);
            const QSize full =
                turned ? QSize(picture->height, picture->width) : QSize(picture->width, picture->height);
            FPan = QPointF((full.width() - ViewPixels().width()) / 2.0,
                           (full.height() - ViewPixels().height()) / 2.0);
        }
    }
    ClampPan();
    Request();
    update();
}

QString TViewer::StatusLine() const { return FStatus->text(); }

void TViewer::UpdateStatus() {
    const int index = Index();
    const TLanguage& language = *FSite.language;
    QStringList parts{quill::DisplayPath(quill::FileNameOfPath(FPath))};
    QSize size;
    quill::Orientation orientation = quill::Orientation::None;
    if (const auto found = FPictures.find(FPath); found != FPictures.end() && found->second.width > 0) {
        size = QSize(found->second.width, found->second.height);
        orientation = found->second.orientation;
    } else if (const TImageEntry* entry = FSite.photos->Photo(index)) {
        size = entry->PixelSize;
        orientation = entry->Orientation;
    }
    if (size.isValid()) parts.append(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    parts.append(StoredWords(language, orientation));
    if (index >= 0)
        parts.append(language.Message("%u of %u", {unsigned(index + 1), unsigned(FSite.photos->Count())}));
    if (FOriented) parts.append(language.Message("shown as viewers show it"));
    FStatus->setText(parts.join(QStringLiteral("   ·   ")));
}

QRect TViewer::PictureArea() const { return QRect(0, 0, width(), height() - FStatus->sizeHint().height()); }

void TViewer::ClampPan() {
    const TPicture* picture = Current();
    if (!picture || !FFullSize) return;
    const bool turned = FOriented && quill::SwapsSides(picture->orientation);
    const QSize full =
        turned ? QSize(picture->height, picture->width) : QSize(picture->width, picture->height);
    const QSize view = ViewPixels();
    FPan.setX(std::clamp(FPan.x(), 0.0, std::max(0.0, double(full.width() - view.width()))));
    FPan.setY(std::clamp(FPan.y(), 0.0, std::max(0.0, double(full.height() - view.height()))));
}

void TViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = PictureArea();
    painter.fillRect(area, Qt::black);
    const TPicture* picture = Current();
    if (!picture) {
        // A photo that cannot be decoded says why, rather than staying black.
        const QString message = FailureText();
        if (message.isEmpty()) return;
        painter.setPen(Qt::white);
        painter.drawText(area.adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, message);
        return;
    }
    const double dpr = devicePixelRatioF();
    const bool turned = FOriented && quill::SwapsSides(picture->orientation);
    const QSize full =
        turned ? QSize(picture->height, picture->width) : QSize(picture->width, picture->height);
    const QSize view = ViewPixels();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (FFullSize) {
        // Drawn through a transform, never turned as a whole: only the part
        // in view costs time on this thread.
        const QImage& stored = picture->image;
        const double factor = double(picture->width) / std::max(1, stored.width());
        // A photo smaller than the view stays centred.
        const QPointF shift(std::max(0, view.width() - full.width()) / 2.0,
                            std::max(0, view.height() - full.height()) / 2.0);
        const QTransform onScreen =
            (FOriented ? OrientationTransform(picture->orientation, stored.size()) : QTransform()) *
            QTransform::fromScale(factor, factor) *
            QTransform::fromTranslate(shift.x() - FPan.x(), shift.y() - FPan.y()) *
            QTransform::fromScale(1 / dpr, 1 / dpr) * QTransform::fromTranslate(area.left(), area.top());
        painter.setClipRect(area);
        painter.setTransform(onScreen);
        painter.drawImage(QPointF(0, 0), stored);
        return;
    }
    // Fitted into the view, never enlarged.
    const QSize target = full.width() <= view.width() && full.height() <= view.height()
                             ? full
                             : full.scaled(view, Qt::KeepAspectRatio);
    const QString key = QStringLiteral("%1|%2|%3x%4|%5")
                            .arg(FPath)
                            .arg(FOriented)
                            .arg(target.width())
                            .arg(target.height())
                            .arg(picture->image.width());
    if (key != FFittedKey) {
        const QImage shown = ShownPicture();
        // Scaled once, not at every repaint.
        FFitted = shown.size() == target
                      ? shown
                      : shown.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        FFittedKey = key;
    }
    const QSizeF logical = QSizeF(target) / dpr;
    const QPointF at(area.left() + (area.width() - logical.width()) / 2,
                     area.top() + (area.height() - logical.height()) / 2);
    painter.drawImage(QRectF(at, logical), FFitted);
}

// ---------------------------------------------------------------- input

void TViewer::keyPressEvent(QKeyEvent* event) {
    const int index = Index();
    const int last = int(FSite.photos->Count()) - 1;
    switch (event->key()) {
        case Qt::Key_Escape:
            ReturnToGrid();
            break;
        case Qt::Key_Left:
        case Qt::Key_PageUp:
            MoveTo(std::max(0, index - 1));
            break;
        case Qt::Key_Right:
        case Qt::Key_PageDown:
            MoveTo(std::min(last, index + 1));
            break;
        case Qt::Key_Home:
            MoveTo(0);
            break;
        case Qt::Key_End:
            MoveTo(last);
            break;
        case Qt::Key_O:
            SetOriented(!FOriented);
            break;
        case Qt::Key_1:
            SetFullSize(true);
            break;
        case Qt::Key_0:
            SetFullSize(false);
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void TViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FFittedKey.clear();
    ClampPan();
    if (isVisible()) Request();
}

void TViewer::wheelEvent(QWheelEvent* event) {
    if (!FFullSize) {
        event->ignore();
        return;
    }
    const QPoint steps = event->angleDelta() / 120;
    // Without a horizontal wheel, Shift turns the wheel sideways.
    const bool sideways = steps.x() == 0 && (event->modifiers() & Qt::ShiftModifier);
    FPan -= sideways ? QPointF(steps.y() * kWheelStepPixels, 0)
                     : QPointF(steps.x() * kWheelStepPixels, steps.y() * kWheelStepPixels);
    ClampPan();
    update();
    event->accept();
}

void TViewer::mousePressEvent(QMouseEvent* event) {
    FDragFrom = event->position().toPoint();
    event->accept();
}

void TViewer::mouseMoveEvent(QMouseEvent* event) {
    if (!FFullSize || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint now = event->position().toPoint();
    FPan -= QPointF(now - FDragFrom) * devicePixelRatioF();
    FDragFrom = now;
    ClampPan();
    update();
}

void TViewer::closeEvent(QCloseEvent* event) {
    event->accept();
    ReturnToGrid();
}
