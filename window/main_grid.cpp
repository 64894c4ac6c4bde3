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

// ---------------------------------------------------------------- TDrawGrid

TDrawGrid::TDrawGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view follows the thumb while it is dragged.
    verticalScrollBar()->setTracking(true);
    horizontalScrollBar()->setTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    FColor = palette().color(QPalette::Base);
}

double TDrawGrid::DevicePixelRatio() const { return viewport()->devicePixelRatioF(); }

double TDrawGrid::ScaleFactor() const { return DevicePixelRatio() * logicalDpiX() / 96.0; }

QPoint TDrawGrid::DevicePoint(const QPointF& logical) const {
    const double dpr = DevicePixelRatio();
    return QPoint(int(std::floor(logical.x() * dpr)), int(std::floor(logical.y() * dpr)));
}

QRect TDrawGrid::LogicalRect(const QRect& device) const {
    const double dpr = DevicePixelRatio();
    const int left = int(std::floor(device.left() / dpr)), top = int(std::floor(device.top() / dpr));
    const int right = int(std::ceil((device.right() + 1) / dpr)), bottom = int(std::ceil((device.bottom() + 1) / dpr));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

int TDrawGrid::ClientWidth() const { return int(viewport()->width() * DevicePixelRatio()); }

int TDrawGrid::ScrollBarWidth() const {
    return int(std::lround(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) * DevicePixelRatio()));
}

void TDrawGrid::setColCount(int value) {
    FColCount = std::max(1, value);
    FCol = std::min(FCol, FColCount - 1);
    UpdateScrollBars();
    Refresh();
}

void TDrawGrid::setRowCount(int value) {
    FRowCount = std::max(1, value);
    FRow = std::min(FRow, FRowCount - 1);
    UpdateScrollBars();
    Refresh();
}

void TDrawGrid::setDefaultColWidth(int value) {
    FColWidth = std::max(1, value);
    UpdateScrollBars();
    Refresh();
}

void TDrawGrid::setDefaultRowHeight(int value) {
    FRowHeight = std::max(1, value);
    UpdateScrollBars();
    Refresh();
}

void TDrawGrid::setColor(const QColor& color) {
    FColor = color;
    Refresh();
}

int TDrawGrid::VisibleRowCount() const {
    const int height = int(viewport()->height() * DevicePixelRatio());
    return std::max(1, height / FRowHeight);
}

int TDrawGrid::VisibleColCount() const { return std::max(1, ClientWidth() / FColWidth); }

void TDrawGrid::UpdateScrollBars() {
    FSyncingScrollBars = true;
    const int maxTop = std::max(0, FRowCount - VisibleRowCount());
    const int maxLeft = std::max(0, FColCount - VisibleColCount());
    verticalScrollBar()->setRange(0, maxTop);
    verticalScrollBar()->setPageStep(VisibleRowCount());
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, maxLeft);
    horizontalScrollBar()->setPageStep(VisibleColCount());
    horizontalScrollBar()->setSingleStep(1);
    FTopRow = std::min(FTopRow, maxTop);
    FLeftCol = std::min(FLeftCol, maxLeft);
    verticalScrollBar()->setValue(FTopRow);
    horizontalScrollBar()->setValue(FLeftCol);
    FSyncingScrollBars = false;
}

void TDrawGrid::scrollContentsBy(int, int) {
    if (FSyncingScrollBars) return;
    FTopRow = verticalScrollBar()->value();
    FLeftCol = horizontalScrollBar()->value();
    viewport()->update();
}

void TDrawGrid::setTopRow(int row) { verticalScrollBar()->setValue(row); }

void TDrawGrid::setLeftCol(int col) { horizontalScrollBar()->setValue(col); }

void TDrawGrid::ScrollRows(int rows) { verticalScrollBar()->setValue(verticalScrollBar()->value() + rows); }

QRect TDrawGrid::CellRect(int ACol, int ARow) const {
    if (ACol < FLeftCol || ARow < FTopRow || ACol >= FColCount || ARow >= FRowCount) return QRect();
    const QRect cell((ACol - FLeftCol) * FColWidth, (ARow - FTopRow) * FRowHeight, FColWidth, FRowHeight);
    const QRect view(0, 0, ClientWidth(), int(viewport()->height() * DevicePixelRatio()));
    return cell.intersects(view) ? cell : QRect();
}

QPoint TDrawGrid::MouseCoord(int X, int Y) const {
    if (X < 0 || Y < 0) return QPoint(-1, -1);
    const int col = FLeftCol + X / FColWidth, row = FTopRow + Y / FRowHeight;
    if (col >= FColCount || row >= FRowCount) return QPoint(-1, -1);
    return QPoint(col, row);
}

void TDrawGrid::InvalidateCell(int ACol, int ARow) {
    const QRect rect = CellRect(ACol, ARow);
    if (!rect.isEmpty()) viewport()->update(LogicalRect(rect));
}

void TDrawGrid::Refresh() { viewport()->update(); }

void TDrawGrid::FocusCell(int col, int row) {
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return;
    InvalidateCell(FCol, FRow);
    FCol = col;
    FRow = row;
    InvalidateCell(FCol, FRow);
}

void TDrawGrid::MoveCurrent(int col, int row) {
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return;
    bool canSelect = true;
    if (OnSelectCell) OnSelectCell(col, row, canSelect);
    if (!canSelect) return;
    FocusCell(col, row);
    MakeVisible(col, row);
}

void TDrawGrid::MakeVisible(int col, int row) {
    if (row < FTopRow)
        setTopRow(row);
    else if (row >= FTopRow + VisibleRowCount())
        setTopRow(row - VisibleRowCount() + 1);
    if (col < FLeftCol)
        setLeftCol(col);
    else if (col >= FLeftCol + VisibleColCount())
        setLeftCol(col - VisibleColCount() + 1);
}

void TDrawGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TDrawGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    InvalidateCell(FCol, FRow);
}

void TDrawGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    InvalidateCell(FCol, FRow);
}

void TDrawGrid::paintEvent(QPaintEvent* event) {
    const double dpr = DevicePixelRatio();
    if (dpr != FPaintedRatio) {
        // Moved to a screen of another scaling: every device size changed.
        FPaintedRatio = dpr;
        UpdateScrollBars();
    }
    QPainter painter(viewport());
    // One unit is one device pixel from here on.
    painter.setWorldTransform(QTransform::fromScale(1.0 / dpr, 1.0 / dpr));
    const QRect dirty = QTransform::fromScale(dpr, dpr).mapRect(event->rect()).adjusted(-1, -1, 1, 1);
    const QRect view(0, 0, ClientWidth() + 1, int(std::ceil(viewport()->height() * dpr)) + 1);

    int cellsRight = 0, cellsBottom = 0;
    for (int row = FTopRow; row < FRowCount; ++row) {
        const int top = (row - FTopRow) * FRowHeight;
        if (top >= view.height()) break;
        cellsBottom = top + FRowHeight;
        for (int col = FLeftCol; col < FColCount; ++col) {
            const int left = (col - FLeftCol) * FColWidth;
            if (left >= view.width()) break;
            cellsRight = left + FColWidth;
            const QRect cell(left, top, FColWidth, FRowHeight);
            if (!cell.intersects(dirty)) continue;
            painter.save();
            painter.setClipRect(cell);
            painter.fillRect(cell, FColor);
            if (OnDrawCell) OnDrawCell(painter, col, row, cell);
            painter.restore();
            if (DrawFocusRect && hasFocus() && col == FCol && row == FRow) {
                painter.save();
                painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(cell.adjusted(0, 0, -1, -1));
                painter.restore();
            }
        }
    }
    // Beyond the cells the grid shows its colour.
    painter.fillRect(QRect(cellsRight, 0, view.width() - cellsRight, view.height()), FColor);
    painter.fillRect(QRect(0, cellsBottom, cellsRight, view.height() - cellsBottom), FColor);
}

void TDrawGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint at = DevicePoint(event->position());
    if (event->button() == Qt::LeftButton) {
        const QPoint cell = MouseCoord(at.x(), at.y());
        if (cell.x() >= 0) MoveCurrent(cell.x(), cell.y());
    }
    if (OnMouseDown) OnMouseDown(event->button(), event->modifiers(), at.x(), at.y());
    event->accept();
}

void TDrawGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = DevicePoint(event->position());
    const QPoint cell = MouseCoord(at.x(), at.y());
    if (cell.x() >= 0 && (cell.x() != FCol || cell.y() != FRow)) MoveCurrent(cell.x(), cell.y());
}

void TDrawGrid::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = DevicePoint(event->position());
    if (OnMouseUp) OnMouseUp(event->button(), event->modifiers(), at.x(), at.y());
    event->accept();
}

void TDrawGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press as well.
    mousePressEvent(event);
    if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

void TDrawGrid::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    int col = FCol, row = FRow;
    switch (event->key()) {
    case Qt::Key_Left: col = std::max(0, col - 1); break;
    case Qt::Key_Right: col = std::min(FColCount - 1, col + 1); break;
    case Qt::Key_Up: row = std::max(0, row - 1); break;
    case Qt::Key_Down: row = std::min(FRowCount - 1, row + 1); break;
    case Qt::Key_PageUp: row = std::max(0, row - VisibleRowCount()); break;
    case Qt::Key_PageDown: row = std::min(FRowCount - 1, row + VisibleRowCount()); break;
    case Qt::Key_Home:
        col = 0;
        if (ctrl) row = 0;
        break;
    case Qt::Key_End:
        col = FColCount - 1;
        if (ctrl) row = FRowCount - 1;
        break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
    if (col != FCol || row != FRow) MoveCurrent(col, row);
}

void TDrawGrid::wheelEvent(QWheelEvent* event) {
    // One row per wheel step (120 units); the current cell stays.
    FWheelRemainder += event->angleDelta().y();
    const int steps = FWheelRemainder / 120;
    FWheelRemainder -= steps * 120;
    if (steps != 0) ScrollRows(-steps);
    event->accept();
}

// ---------------------------------------------------------------- geometry

QSize GridCellSize(int clientWidth, int scrollBarWidth, int colCount) {
    const int width = std::max(1, (clientWidth - scrollBarWidth - 4) / std::max(1, colCount));
    return QSize(width, width + 20);
}

void TFormQuill::RebuildGrid() {
    const QSize cell = GridCellSize(DrawGrid->ClientWidth(), DrawGrid->ScrollBarWidth(), DrawGrid->ColCount());
    DrawGrid->setDefaultColWidth(cell.width());
    DrawGrid->setDefaultRowHeight(cell.height());
    FSizeAtRebuild = size();
    if (isVisible() && !CurrentFolder.isEmpty() && QFileInfo(CurrentFolder).isDir()) LoadFolder(CurrentFolder);
}

// ---------------------------------------------------------------- drawing

namespace {

// A length of the 96-dpi design at the window's scaling.
int Scaled(int v, double scale) { return int(std::lround(v * std::lround(scale * 100) / 100.0)); }

const QColor kSelectedCellColor(180, 180, 180);

}  // namespace

bool TFormQuill::IsSelected(int ACol, int ARow) const {
    return std::find(FGridSelection.begin(), FGridSelection.end(), QPoint(ACol, ARow)) != FGridSelection.end();
}

void TFormQuill::DrawGridDrawCell(QPainter& painter, int ACol, int ARow, const QRect& Rect) {
    painter.fillRect(Rect, DrawGrid->Color());
    if (IsSelected(ACol, ARow)) painter.fillRect(Rect, kSelectedCellColor);

    const long long index = (long long)ARow * DrawGrid->ColCount() + ACol;
    if (index < 0 || index >= (long long)Images.size()) return;
    const TGPBitmapEx* thumbnail = Images[size_t(index)].Thumbnail.get();
    if (!thumbnail) return;

    const QImage& picture = thumbnail->Image();
    painter.drawImage(QPoint(Rect.left() + (DrawGrid->DefaultColWidth() - picture.width()) / 2, Rect.top() + 5),
                      picture);

    const double scale = DrawGrid->ScaleFactor();
    const QRect band(Rect.left() + 2, Rect.top() + DrawGrid->DefaultRowHeight() - Scaled(20, scale),
                     Rect.width() - 2, Scaled(15, scale));
    QFont font = this->font();
    // The painter counts device pixels, so the point size carries the
    // device pixel ratio.
    font.setPointSizeF(9.0 * DrawGrid->DevicePixelRatio());
    font.setBold(thumbnail->Orientation > 1);
    painter.setFont(font);
    painter.setPen(FForeColor);
    const QString name = quill::DisplayPath(quill::FileNameOfPath(Images[size_t(index)].Path));
    const QString shown = painter.fontMetrics().elidedText(name, Qt::ElideRight, band.width());
    painter.save();
    painter.setClipRect(band, Qt::IntersectClip);
    painter.drawText(band, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
    painter.restore();
}

void TFormQuill::SetForeColor(const QColor& color) {
    FForeColor = color;
    DrawGrid->Refresh();
}

// ---------------------------------------------------------------- selection

int TFormQuill::SelectedIndex() const {
    if (FGridSelection.empty()) return -1;
    return FGridSelection.front().y() * DrawGrid->ColCount() + FGridSelection.front().x();
}

bool TFormQuill::IsImageChosen() const {
    const int index = SelectedIndex();
    return index >= 0 && index < int(Images.size());
}

void TFormQuill::RepaintCell(int ACol, int ARow) { DrawGrid->InvalidateCell(ACol, ARow); }

void TFormQuill::DrawGridSelectCell(int ACol, int ARow, bool& CanSelect) {
    if (CanSelect) {
        const QPoint cell(ACol, ARow);
        if (FMouseDown && FMouseCord.x() > -1 && FMouseCord.y() > -1) {
            // Dragging: the rectangle between the pressed cell and this one.
            const int left = std::min(FMouseCord.x(), ACol), right = std::max(FMouseCord.x(), ACol);
            const int top = std::min(FMouseCord.y(), ARow), bottom = std::max(FMouseCord.y(), ARow);
            for (int c = left; c <= right; ++c)
                for (int r = top; r <= bottom; ++r)
                    if (!IsSelected(c, r)) {
                        FGridSelection.emplace_back(c, r);
                        RepaintCell(c, r);
                    }
            for (size_t i = FGridSelection.size(); i-- > 0;) {
                const QPoint p = FGridSelection[i];
                if (p.x() < left || p.x() > right || p.y() < top || p.y() > bottom) {
                    FGridSelection.erase(FGridSelection.begin() + long(i));
                    RepaintCell(p.x(), p.y());
                }
            }
        } else if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) {
            const auto found = std::find(FGridSelection.begin(), FGridSelection.end(), cell);
            if (found == FGridSelection.end())
                FGridSelection.push_back(cell);
            else if (FGridSelection.size() > 1)
                FGridSelection.erase(found);
            RepaintCell(ACol, ARow);
        } else if (FGridSelection.size() <= 1) {
            if (!FGridSelection.empty()) RepaintCell(FGridSelection.front().x(), FGridSelection.front().y());
            FGridSelection.assign(1, cell);
            RepaintCell(ACol, ARow);
        } else {
            FGridSelection.assign(1, cell);
            DrawGrid->Refresh();
        }
    }

    FileName.clear();
    const long long index = (long long)ARow * DrawGrid->ColCount() + ACol;
    if (index >= 0 && index < (long long)Images.size() &&
        quill::FileExists(quill::NativePath(Images[size_t(index)].Path)))
        FileName = Images[size_t(index)].Path;
    if (!FileName.isEmpty()) ShowPictureSize(FileName);
    UpdateActions();
}

void TFormQuill::ShowPictureSize(const QString& path) {
    const quill::jpeg::ImageHeader header = quill::jpeg::ReadImageHeader(quill::NativePath(path));
    // An unreadable file keeps the previous text.
    if (!header.readable) return;
    SetStatusText(0, QStringLiteral("%1 x %2").arg(header.width).arg(header.height));
}

void TFormQuill::DrawGridMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
    FMouseDown = true;
    FMouseCord = DrawGrid->MouseCoord(X, Y);
}

void TFormQuill::DrawGridMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    FMouseDown = false;
    FMouseCord = QPoint(-1, -1);
}

void TFormQuill::DrawGridDblClick() {
    UpdateActions();
    if (ActionOpen->isEnabled()) ActionOpen->trigger();
}
