#include "grid.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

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
    const int right = int(std::ceil((device.right() + 1) / dpr)),
              bottom = int(std::ceil((device.bottom() + 1) / dpr));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

int TDrawGrid::ClientWidth() const { return int(viewport()->width() * DevicePixelRatio()); }

int TDrawGrid::ClientHeight() const { return int(viewport()->height() * DevicePixelRatio()); }

int TDrawGrid::ScrollBarWidth() const {
    return int(
        std::lround(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) * DevicePixelRatio()));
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

int TDrawGrid::RowsInView() const { return std::max(1, (ClientHeight() + FRowHeight - 1) / FRowHeight); }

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
    NotifyViewChanged();
}

void TDrawGrid::NotifyViewChanged() {
    const int rows = RowsInView();
    if (FTopRow == FToldTop && rows == FToldRows && FColCount == FToldCols) return;
    FToldTop = FTopRow;
    FToldRows = rows;
    FToldCols = FColCount;
    if (OnViewChanged) OnViewChanged();
}

void TDrawGrid::scrollContentsBy(int, int) {
    if (FSyncingScrollBars) return;
    FTopRow = verticalScrollBar()->value();
    FLeftCol = horizontalScrollBar()->value();
    viewport()->update();
    NotifyViewChanged();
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
        case Qt::Key_Left:
            col = std::max(0, col - 1);
            break;
        case Qt::Key_Right:
            col = std::min(FColCount - 1, col + 1);
            break;
        case Qt::Key_Up:
            row = std::max(0, row - 1);
            break;
        case Qt::Key_Down:
            row = std::min(FRowCount - 1, row + 1);
            break;
        case Qt::Key_PageUp:
            row = std::max(0, row - VisibleRowCount());
            break;
        case Qt::Key_PageDown:
            row = std::min(FRowCount - 1, row + VisibleRowCount());
            break;
        case Qt::Key_Home:
            col = 0;
            if (ctrl) row = 0;
            break;
        case Qt::Key_End:
            col = FColCount - 1;
            if (ctrl) row = FRowCount - 1;
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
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
