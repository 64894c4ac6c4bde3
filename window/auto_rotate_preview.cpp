#include "auto_rotate_preview.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTransform>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lang.h"
#include "common.h"
#include "image_reader.h"
#include "native_path.h"
#include "viewer.h"

QImage TransformedPicture(const QImage& picture, TTransformCode code) {
    switch (code) {
        case 1:
            return picture.transformed(QTransform().rotate(90));
        case 2:
            return picture.mirrored(true, true);
        case 3:
            return picture.transformed(QTransform().rotate(270));
        case 4:
            return picture.mirrored(false, true);
        case 5:
            return picture.mirrored(true, false);
        case 6:  // transpose: across the diagonal from the top left
            return picture.transformed(QTransform().rotate(90)).mirrored(true, false);
        case 7:  // transverse: across the other diagonal
            return picture.transformed(QTransform().rotate(90)).mirrored(false, true);
        default:
            return picture;
    }
}

namespace {

enum Column { kName, kStored, kTurned, kOrientation };

struct TPreviewThumb {
    QImage stored;
    int orientation = 0;
};

// Pool thread.
TPreviewThumb MakePreviewThumb(const QString& path, int edge) {
    TPreviewThumb thumb;
    thumb.orientation = GetImageOrientation(path);
    const QImage decoded =
        quill::imaging::DecodeJpegFile(path, QSize(edge, edge), quill::imaging::DecodeSpeed::Fast).image;
    if (!decoded.isNull())
        thumb.stored = decoded.scaled(QSize(edge, edge), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return thumb;
}

}  // namespace

TAutoRotatePreview::TAutoRotatePreview(QWidget* owner, const TLanguage& language, const QString& caption,
                                       const QString& question, const QStringList& files)
    : QDialog(owner),
      FFiles(files),
      FLanguage(language),
      FRunner(std::make_unique<quill::TBatchRunner>(this)) {
    setObjectName(QStringLiteral("AutoRotatePreview"));
    setWindowTitle(caption);
    auto* text = new QLabel(question, this);
    text->setWordWrap(true);

    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("PreviewList"));
    List->setRootIsDecorated(false);
    List->setIconSize(QSize(kThumbnailSize, kThumbnailSize));
    List->setHeaderLabels({language.Message("Photo"), language.Message("Stored"), language.Message("Turned"),
                           language.Message("Orientation")});
    for (const QString& file : files) {
        auto* item = new QTreeWidgetItem(List);
        item->setText(kName, quill::DisplayPath(quill::FileNameOfPath(file)));
        item->setToolTip(kName, quill::DisplayPath(file));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(kName, Qt::Checked);
    }
    List->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(language.Message("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(List, 1);
    layout->addWidget(buttons);
    resize(640, 480);

    const int edge = int(kThumbnailSize * devicePixelRatioF());
    const qreal ratio = devicePixelRatioF();
    FRunner->StartWithResults<TPreviewThumb>(
        size_t(files.size()), [files, edge](size_t i) { return MakePreviewThumb(files[int(i)], edge); },
        [this, ratio](size_t i, TPreviewThumb thumb) {
            QTreeWidgetItem* item = List->topLevelItem(int(i));
            item->setText(kOrientation, OrientationInWords(FLanguage, thumb.orientation));
            if (thumb.stored.isNull()) return;
            QImage turned = TransformedPicture(thumb.stored, AutoRotateCode(uint16_t(thumb.orientation)));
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
        if (List->topLevelItem(i)->checkState(kName) == Qt::Checked) ticked.append(FFiles[i]);
    return ticked;
}
