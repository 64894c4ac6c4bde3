// The thumbnail grid: the grid control itself, the cell geometry, the
// drawing of a cell and the selection of cells.

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "file_ops.h"
#include "jpeg_meta.h"
#include "main.h"
#include "native_path.h"
#include "viewer.h"

// ---------------------------------------------------------------- geometry

QSize GridCellSize(int clientWidth, int scrollBarWidth, int colCount) {
    const int width = std::max(1, (clientWidth - scrollBarWidth - 4) / std::max(1, colCount));
    return QSize(width, width + 20);
}

void TFormQuill::RebuildGrid() {
    const QSize cell =
        GridCellSize(DrawGrid->ClientWidth(), DrawGrid->ScrollBarWidth(), DrawGrid->ColCount());
    DrawGrid->setDefaultColWidth(cell.width());
    DrawGrid->setDefaultRowHeight(cell.height());
    FSizeAtRebuild = size();
    FGridWidthAtRebuild = DrawGrid->width();
    if (isVisible() && !CurrentFolder.isEmpty() && QFileInfo(CurrentFolder).isDir())
        LoadFolder(CurrentFolder);
}

// ---------------------------------------------------------------- drawing

namespace {

// A length of the 96-dpi design at the window's scaling.
int Scaled(int v, double scale) { return int(std::lround(v * std::lround(scale * 100) / 100.0)); }

// The selection's two colours: light grey under dark names, deep blue
// under light ones.
const QColor kLightSelection(180, 180, 180);
const QColor kDarkSelection(30, 80, 140);

double RelativeLuminance(const QColor& color) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor SelectionColor(const QColor& text) {
    return ContrastRatio(text, kLightSelection) >= ContrastRatio(text, kDarkSelection) ? kLightSelection
                                                                                       : kDarkSelection;
}

bool TFormQuill::IsSelected(int ACol, int ARow) const {
    const long long index = DrawGrid->IndexOfCell(ACol, ARow);
    return index >= 0 && FPhotos.IsChosen(size_t(index));
}

void TFormQuill::DrawGridDrawCell(QPainter& painter, int ACol, int ARow, const QRect& Rect) {
    painter.fillRect(Rect, DrawGrid->Color());
    if (IsSelected(ACol, ARow)) painter.fillRect(Rect, SelectionColor(FForeColor));

    const TImageEntry* const found = EntryAt({ACol, ARow});
    if (!found) return;
    const TImageEntry& entry = *found;
    const TGPBitmapEx* thumbnail = entry.Thumbnail.get();
    // A photo not looked at yet, or one that cannot be shown: the background
    // only. One whose pixels are on their way from the store: its name.
    if (!thumbnail && entry.State != quill::PhotoState::Ready) return;

    if (thumbnail) {
        const QImage& picture = thumbnail->Image();
        painter.drawImage(
            QPoint(Rect.left() + (DrawGrid->DefaultColWidth() - picture.width()) / 2, Rect.top() + 5),
            picture);
    }

    const double scale = DrawGrid->ScaleFactor();
    const QRect band(Rect.left() + 2, Rect.top() + DrawGrid->DefaultRowHeight() - Scaled(20, scale),
                     Rect.width() - 2, Scaled(15, scale));
    QFont font = this->font();
    // The painter counts device pixels, so the point size carries the
    // device pixel ratio.
    font.setPointSizeF(9.0 * DrawGrid->DevicePixelRatio());
    // Any orientation but normal or none, a number that is none of the eight too.
    font.setBold(entry.Orientation != quill::Orientation::None &&
                 entry.Orientation != quill::Orientation::Normal);
    painter.setFont(font);
    painter.setPen(FForeColor);
    const QString name = quill::DisplayPath(quill::FileNameOfPath(entry.Path));
    const QString shown = painter.fontMetrics().elidedText(name, Qt::ElideRight, band.width());
    painter.save();
    painter.setClipRect(band, Qt::IntersectClip);
    painter.drawText(band, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
    painter.restore();
}

bool TFormQuill::IsPhotoAt(int ACol, int ARow, const QPoint& at) const {
    const TImageEntry* const found = EntryAt({ACol, ARow});
    if (!found) return false;
    const TImageEntry& entry = *found;
    if (!entry.Thumbnail && entry.State != quill::PhotoState::Ready) return false;
    const QRect cell = DrawGrid->CellRect(ACol, ARow);
    if (cell.isEmpty()) return false;
    // Where DrawGridDrawCell puts the picture and the name.
    const int rowHeight = DrawGrid->DefaultRowHeight();
    const QRect band(cell.left() + 2, cell.top() + rowHeight - Scaled(20, DrawGrid->ScaleFactor()),
                     cell.width() - 2, Scaled(15, DrawGrid->ScaleFactor()));
    if (band.contains(at)) return true;
    if (!entry.Thumbnail) return false;
    const QSize picture = entry.Thumbnail->Image().size();
    return QRect(QPoint(cell.left() + (DrawGrid->DefaultColWidth() - picture.width()) / 2, cell.top() + 5),
                 picture)
        .contains(at);
}

void TFormQuill::SetForeColor(const QColor& color) {
    FForeColor = color;
    DrawGrid->Refresh();
}

// ---------------------------------------------------------------- selection

const TImageEntry* TFormQuill::EntryAt(const QPoint& cell) const {
    return FPhotos.Photo(DrawGrid->IndexOfCell(cell));
}

int TFormQuill::SelectedIndex() const { return int(FPhotos.Current()); }

bool TFormQuill::IsImageChosen() const { return FPhotos.Photo(FPhotos.Current()) != nullptr; }

std::vector<QPoint> TFormQuill::GridSelection() const {
    std::vector<QPoint> cells;
    for (const size_t index : FPhotos.Chosen()) cells.push_back(DrawGrid->CellOfIndex(index));
    return cells;
}

void TFormQuill::RepaintCell(int ACol, int ARow) { DrawGrid->InvalidateCell(ACol, ARow); }

void TFormQuill::SelectRectangle(int ACol, int ARow) {
    // The rectangle between the pressed cell and this one.
    const int left = std::min(FMouseCord.x(), ACol), right = std::max(FMouseCord.x(), ACol);
    const int top = std::min(FMouseCord.y(), ARow), bottom = std::max(FMouseCord.y(), ARow);
    for (int c = left; c <= right; ++c)
        for (int r = top; r <= bottom; ++r)
            if (FPhotos.Choose(size_t(DrawGrid->IndexOfCell(c, r)))) RepaintCell(c, r);
    const std::vector<size_t> chosen = FPhotos.Chosen();
    for (size_t i = chosen.size(); i-- > 0;) {
        const QPoint p = DrawGrid->CellOfIndex(chosen[i]);
        if (p.x() < left || p.x() > right || p.y() < top || p.y() > bottom) {
            FPhotos.Unchoose(chosen[i]);
            RepaintCell(p.x(), p.y());
        }
    }
}

// The cells from the anchor to this one in reading order, added to the
// selection with Ctrl, in its place without.
void TFormQuill::SelectRangeFromAnchor(int ACol, int ARow, bool add) {
    long long from = FPhotos.Anchor();
    if (from < 0) from = DrawGrid->IndexOfCell(DrawGrid->Col(), DrawGrid->Row());
    const long long to = DrawGrid->IndexOfCell(ACol, ARow);
    if (!add) FPhotos.ClearChoice();
    if (std::max(from, to) >= 0)
        FPhotos.ChooseRange(size_t(std::max(0LL, std::min(from, to))), size_t(std::max(from, to)));
    DrawGrid->Refresh();
}

void TFormQuill::ToggleCell(int ACol, int ARow) {
    FPhotos.Toggle(size_t(DrawGrid->IndexOfCell(ACol, ARow)));
    RepaintCell(ACol, ARow);
}

void TFormQuill::DrawGridSelectCell(int ACol, int ARow, bool& CanSelect) {
    if (CanSelect) {
        const size_t index = size_t(DrawGrid->IndexOfCell(ACol, ARow));
        const Qt::KeyboardModifiers mods = DrawGrid->MoveModifiers();
        // Only a left press on empty space, still held, draws a rectangle.
        if (DrawGrid->MovingBy() == TDrawGrid::MoveCause::Mouse && FMouseDown && FMouseCord.x() > -1 &&
            FMouseCord.y() > -1) {
            SelectRectangle(ACol, ARow);
        } else if (mods & Qt::ShiftModifier) {
            SelectRangeFromAnchor(ACol, ARow, mods & Qt::ControlModifier);
        } else if (mods & Qt::ControlModifier) {
            ToggleCell(ACol, ARow);
            FPhotos.SetAnchor((long long)index);
        } else {
            if (FPhotos.ChosenCount() <= 1) {
                if (FPhotos.Current() >= 0) {
                    const QPoint before = DrawGrid->CellOfIndex(size_t(FPhotos.Current()));
                    RepaintCell(before.x(), before.y());
                }
                FPhotos.ChooseOnly(index);
                RepaintCell(ACol, ARow);
            } else {
                FPhotos.ChooseOnly(index);
                DrawGrid->Refresh();
            }
            FPhotos.SetAnchor((long long)index);
        }
    }

    FileName.clear();
    if (const TImageEntry* entry = EntryAt({ACol, ARow});
        entry && quill::FileExists(quill::NativePath(entry->Path)))
        FileName = entry->Path;
    if (!FileName.isEmpty()) ShowPictureSize(FileName);
    UpdateActions();
}

void TFormQuill::ShowPictureSize(const QString& path) {
    const quill::jpeg::ImageHeader header = quill::jpeg::ReadImageHeader(quill::NativePath(path));
    // An unreadable file keeps the previous text.
    if (!header.readable) return;
    SetStatusText(0, QStringLiteral("%1 x %2").arg(header.width).arg(header.height));
}

void TFormQuill::DrawGridMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers, int X, int Y) {
    // Only the left button draws a rectangle.
    if (Button != Qt::LeftButton) return;
    FMouseDown = true;
    FMouseCord = DrawGrid->MouseCoord(X, Y);
}

void TFormQuill::DrawGridMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    FMouseDown = false;
    FMouseCord = QPoint(-1, -1);
}

void TFormQuill::CreateViewer() {
    quill::ViewerSite site;
    site.photos = &FPhotos;
    site.language = Language;
    // The main window's commands, with their keys, act on the photo shown:
    // the grid's selection follows the viewer.
    site.commands = {ActionRotateLeft, ActionRotateRight, ActionRotate180,
                     ActionFlipHor,    ActionFlipVer,     ActionDisplayExif};
    site.chooseInGrid = [this](int index) {
        const QPoint cell = DrawGrid->CellOfIndex(size_t(index));
        bool canSelect = true;
        DrawGridSelectCell(cell.x(), cell.y(), canSelect);
        DrawGrid->FocusCell(cell.x(), cell.y());
        DrawGrid->MakeVisible(cell.x(), cell.y());
    };
    site.returnToGrid = [this] {
        activateWindow();
        DrawGrid->setFocus();
    };
    FViewer = new TViewer(this, std::move(site));
    connect(this, &TFormQuill::PhotoChanged, FViewer, &TViewer::PhotoChanged);
    connect(this, &TFormQuill::TransformFinished, FViewer, &TViewer::TransformFinished);
}

void TFormQuill::DrawGridDblClick() {
    UpdateActions();
    if (ActionViewer->isEnabled()) ActionViewer->trigger();
}
