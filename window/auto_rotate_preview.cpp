#include "auto_rotate_preview.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTransform>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "Lang.h"
#include "auto_rotate.h"
#include "common.h"
#include "image_reader.h"
#include "native_path.h"
#include "viewer.h"

QImage TransformedPicture(const QImage& picture, TTransformCode code) {
    switch (code) {
        case TTransformCode::RotateRight:
            return picture.transformed(QTransform().rotate(90));
        case TTransformCode::Rotate180:
            return picture.mirrored(true, true);
        case TTransformCode::RotateLeft:
            return picture.transformed(QTransform().rotate(270));
        case TTransformCode::FlipVertical:
            return picture.mirrored(false, true);
        case TTransformCode::FlipHorizontal:
            return picture.mirrored(true, false);
        case TTransformCode::Transpose:
            return picture.transformed(QTransform().rotate(90)).mirrored(true, false);
        case TTransformCode::Transverse:
            break;
    }
    return picture.transformed(QTransform().rotate(90)).mirrored(false, true);
}

namespace {

struct TPreviewThumb {
    QImage stored;
};

// Pool thread.
TPreviewThumb MakePreviewThumb(const QString& path, int edge) {
    TPreviewThumb thumb;
    const QImage decoded =
        quill::imaging::DecodeJpegFile(path, QSize(edge, edge), quill::imaging::DecodeSpeed::Fast).image;
    if (!decoded.isNull())
        thumb.stored = decoded.scaled(QSize(edge, edge), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return thumb;
}

// "loses 8 pixels at an edge", for the edges a turn trims.
QString TrimWords(const TLanguage& language, const quill::jpeg::TrimmedEdges& trim) {
    if (trim.columns > 0 && trim.rows > 0)
        return language.Message("loses %u and %u pixels at two edges",
                                {unsigned(trim.columns), unsigned(trim.rows)});
    const unsigned pixels = unsigned(std::max(trim.columns, trim.rows));
    return pixels == 1 ? language.Message("loses 1 pixel at an edge")
                       : language.Message("loses %u pixels at an edge", {pixels});
}

}  // namespace

TAutoRotatePreview::TAutoRotatePreview(QWidget* owner, const TLanguage& language, const QString& caption,
                                       std::function<QString(int)> question,
                                       std::vector<TAutoRotateCandidate> photos)
    : QDialog(owner),
      FPhotos(std::move(photos)),
      FLanguage(language),
      FQuestion(std::move(question)),
      FRunner(std::make_unique<quill::BatchRunner>(this, 0, quill::WorkerPriority::Background)) {
    setObjectName(QStringLiteral("AutoRotatePreview"));
    setWindowTitle(caption);
    FText = new QLabel(this);
    FText->setWordWrap(true);
    FText->setTextFormat(Qt::PlainText);

    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("PreviewList"));
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    List->setIconSize(QSize(kThumbnailSize, kThumbnailSize));
    // Every column in view: long names give way, in the middle.
    List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->setTextElideMode(Qt::ElideMiddle);
    List->setHeaderLabels({language.Message("Photo"), language.Message("Stored"), language.Message("Turned"),
                           language.Message("Orientation")});
    const QString trimTip = language.Message(
        "The lossless turn trims the edge pixels that do not fill a whole block. Untick the photo to leave "
        "it "
        "as it is.");
    // Room for the thumbnails from the start: rows keep their height as they come.
    QPixmap placeholder(kThumbnailSize, kThumbnailSize);
    placeholder.fill(Qt::transparent);
    const QIcon empty(placeholder);
    for (const TAutoRotateCandidate& photo : FPhotos) {
        auto* item = new QTreeWidgetItem(List);
        item->setIcon(kStored, empty);
        item->setIcon(kTurned, empty);
        item->setText(kName, quill::DisplayPath(quill::FileNameOfPath(photo.file)));
        item->setToolTip(kName, quill::DisplayPath(photo.file));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(kName, Qt::Checked);
        QStringList what{StoredWords(language, photo.orientation),
                         language.Message("will be %s", {TurnedWords(language, photo.code)})};
        if (photo.trim.any()) {
            what.append(QStringLiteral("\u26A0 ") + TrimWords(language, photo.trim));
            item->setToolTip(kOrientation, trimTip);
        }
        item->setText(kOrientation, what.join(QLatin1Char('\n')));
    }
    List->header()->setStretchLastSection(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(language.Message("Cancel"));
    FOk = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(List, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (column == kName) TicksChanged();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FText);
    layout->addWidget(List, 1);
    layout->addWidget(buttons);
    TicksChanged();
    FitToContents();

    const int edge = int(kThumbnailSize * devicePixelRatioF());
    const qreal ratio = devicePixelRatioF();
    QStringList files;
    for (const TAutoRotateCandidate& photo : FPhotos) files.append(photo.file);
    FRunner->StartWithResults<TPreviewThumb>(
        size_t(files.size()), [files, edge](size_t i) { return MakePreviewThumb(files[int(i)], edge); },
        [this, ratio](size_t i, TPreviewThumb thumb) {
            if (thumb.stored.isNull()) return;
            QTreeWidgetItem* item = List->topLevelItem(int(i));
            QImage turned = TransformedPicture(thumb.stored, FPhotos[i].code);
            thumb.stored.setDevicePixelRatio(ratio);
            turned.setDevicePixelRatio(ratio);
            item->setIcon(kStored, QIcon(QPixmap::fromImage(thumb.stored)));
            item->setIcon(kTurned, QIcon(QPixmap::fromImage(turned)));
        },
        [this] {
            FThumbnailsDone = true;
            emit ThumbnailsReady();
        });
}

TAutoRotatePreview::~TAutoRotatePreview() = default;

QStringList TAutoRotatePreview::Ticked() const {
    QStringList ticked;
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        if (List->topLevelItem(i)->checkState(kName) == Qt::Checked) ticked.append(FPhotos[size_t(i)].file);
    return ticked;
}

QString TAutoRotatePreview::Question() const { return FText->text(); }

void TAutoRotatePreview::TicksChanged() {
    const int ticked = int(Ticked().size());
    FText->setText(FQuestion(ticked));
    FOk->setEnabled(ticked > 0);
}

// Wide enough for every column without scrolling sideways, and high enough
// for kRowsInView rows, within the screen.
void TAutoRotatePreview::FitToContents() {
    ensurePolished();
    List->ensurePolished();
    QHeaderView* header = List->header();
    const int thumbnailColumn =
        kThumbnailSize + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List) + 8;
    header->resizeSection(kStored, std::max(thumbnailColumn, header->sectionSizeHint(kStored)));
    header->resizeSection(kTurned, std::max(thumbnailColumn, header->sectionSizeHint(kTurned)));
    // Measured as the columns' contents ask; then the name takes what is left.
    List->resizeColumnToContents(kName);
    List->resizeColumnToContents(kOrientation);
    const int nameWidth = std::clamp(header->sectionSize(kName), 160, 320);
    const int orientationWidth = header->sectionSize(kOrientation);
    header->setSectionResizeMode(kName, QHeaderView::Stretch);
    header->setSectionResizeMode(kStored, QHeaderView::Fixed);
    header->setSectionResizeMode(kTurned, QHeaderView::Fixed);
    header->setSectionResizeMode(kOrientation, QHeaderView::ResizeToContents);
    const int frame = 2 * List->frameWidth();
    const int listWidth = nameWidth + header->sectionSize(kStored) + header->sectionSize(kTurned) +
                          orientationWidth + frame + List->verticalScrollBar()->sizeHint().width();
    const int rowHeight = std::max(List->sizeHintForRow(0), kThumbnailSize);
    const int listHeight = header->sizeHint().height() + kRowsInView * rowHeight + frame + 4;
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    const int width = listWidth + margins.left() + margins.right();
    const int height = margins.top() + FText->heightForWidth(listWidth) + spacing + listHeight + spacing +
                       FOk->parentWidget()->sizeHint().height() + margins.bottom();
    QSize size(width, height);
    if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.95);
    resize(size);
}
