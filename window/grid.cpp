/*
 * Draws a grid of equal, owner-painted cells in device pixels and scrolls it by whole rows and
 * columns. The scroll bars hold the scroll position: scrollContentsBy copies it into FTopRow and
 * FLeftCol, and UpdateScrollBars resets ranges and clamps that position whenever sizes change.
 * Clicks and keys move the current cell through MoveCurrentBy, which asks OnSelectCell, then
 * FocusCell repaints and announces the cell to assistive technology. A left press becomes a
 * rectangle, a drag or a click at release, and EndPress always finishes it. An accessibility
 * factory, installed once, presents each item's cell as a child of the grid.
 */
#include "grid.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

// FColor starts as the palette's base colour. Installing accessibility here means it is in place
// before any grid is queried.
TDrawGrid::TDrawGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view follows the thumb while it is dragged.
    verticalScrollBar()->setTracking(true);
    horizontalScrollBar()->setTracking(true);
    // paintEvent fills every pixel of the area it repaints, cells and the margin beyond them
    // alike, so Qt need not clear the background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    FColor = palette().color(QPalette::Base);
    InstallGridAccessibility();
}

double TDrawGrid::DevicePixelRatio() const { return viewport()->devicePixelRatioF(); }

// With a device pixel ratio of 2 at 96 dpi this gives 2.0; with a ratio of 1 at 120 dpi it gives
// 1.25.
double TDrawGrid::ScaleFactor() const { return DevicePixelRatio() * logicalDpiX() / 96.0; }

QPoint TDrawGrid::DevicePoint(const QPointF& logical) const {
    const double dpr = DevicePixelRatio();
    return QPoint(int(std::floor(logical.x() * dpr)), int(std::floor(logical.y() * dpr)));
}

// Rounds outward so the logical rectangle covers every device pixel. At ratio 1.5, device columns
// 0..109 give logical 0..73, which is 111 device pixels wide.
QRect TDrawGrid::LogicalRect(const QRect& device) const {
    const double dpr = DevicePixelRatio();
    const int left = int(std::floor(device.left() / dpr)), top = int(std::floor(device.top() / dpr));
    const int right = int(std::ceil((device.right() + 1) / dpr)),
              bottom = int(std::ceil((device.bottom() + 1) / dpr));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

int TDrawGrid::ClientWidth() const { return int(viewport()->width() * DevicePixelRatio()); }

int TDrawGrid::ClientHeight() const { return int(viewport()->height() * DevicePixelRatio()); }

// The style's extent is in logical pixels, so it is scaled and rounded to whole device pixels.
int TDrawGrid::ScrollBarWidth() const {
    return int(
        std::lround(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) * DevicePixelRatio()));
}

// At least one column keeps the divisions in CellOfIndex, RowsFor and the accessible cells from
// dividing by zero. The current column is pulled back inside the new count.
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

// The minimum of 1 protects VisibleColCount, MouseCoord and the scroll ranges, which divide by
// this width.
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

// Counts only whole rows and is never below 1. With a 250-pixel viewport and 110-pixel rows it
// gives 2, while RowsInView rounds up to 3.
int TDrawGrid::VisibleRowCount() const {
    const int height = int(viewport()->height() * DevicePixelRatio());
    return std::max(1, height / FRowHeight);
}

int TDrawGrid::RowsInView() const { return std::max(1, (ClientHeight() + FRowHeight - 1) / FRowHeight); }

// Reading order: with 5 columns, item 12 is column 2 of row 2.
QPoint TDrawGrid::CellOfIndex(size_t index) const {
    return QPoint(int(index % size_t(FColCount)), int(index / size_t(FColCount)));
}

// Rounds up, so 12 items in 5 columns fill 3 rows and 0 items fill none.
int TDrawGrid::RowsFor(size_t items) const {
    return int((items + size_t(FColCount) - 1) / size_t(FColCount));
}

int TDrawGrid::VisibleColCount() const { return std::max(1, ClientWidth() / FColWidth); }

// Setting the range or value can make Qt call scrollContentsBy; the flag keeps that call from
// overwriting FTopRow and FLeftCol halfway through. With 10 rows and 2 visible, maxTop is 8, so
// the last page shows rows 8 and 9 in full. Because scrollContentsBy is silenced, the view change
// is reported at the end instead.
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

// Reports only a change in the top row, the rows in view or the column count; a change in the left
// column alone is not reported. The initial -1 values make the first call always report.
void TDrawGrid::NotifyViewChanged() {
    const int rows = RowsInView();
    if (FTopRow == FToldTop && rows == FToldRows && FColCount == FToldCols) return;
    FToldTop = FTopRow;
    FToldRows = rows;
    FToldCols = FColCount;
    if (OnViewChanged) OnViewChanged();
}

// dx and dy are ignored. The position is read from the scroll bars, and the whole viewport is
// repainted instead of being shifted.
void TDrawGrid::scrollContentsBy(int, int) {
    if (FSyncingScrollBars) return;
    FTopRow = verticalScrollBar()->value();
    FLeftCol = horizontalScrollBar()->value();
    viewport()->update();
    NotifyViewChanged();
}

// Going through the scroll bar clamps the row into range. The view only updates, through
// scrollContentsBy, if the value actually changes.
void TDrawGrid::setTopRow(int row) { verticalScrollBar()->setValue(row); }

void TDrawGrid::setLeftCol(int col) { horizontalScrollBar()->setValue(col); }

void TDrawGrid::ScrollRows(int rows) { verticalScrollBar()->setValue(verticalScrollBar()->value() + rows); }

// The result is in device pixels relative to the viewport. With left column 0, top row 2 and
// 110-pixel cells, cell (1, 3) is (110, 110, 110, 110). A cell before the scroll position, outside
// the grid, or wholly past the viewport gives an empty rectangle.
QRect TDrawGrid::CellRect(int ACol, int ARow) const {
    if (ACol < FLeftCol || ARow < FTopRow || ACol >= FColCount || ARow >= FRowCount) return QRect();
    const QRect cell((ACol - FLeftCol) * FColWidth, (ARow - FTopRow) * FRowHeight, FColWidth, FRowHeight);
    const QRect view(0, 0, ClientWidth(), int(viewport()->height() * DevicePixelRatio()));
    return cell.intersects(view) ? cell : QRect();
}

// Takes device pixels. With left column 0 and 110-pixel cells, X = 230 is column 2. A point past
// the last column or row gives (-1, -1).
QPoint TDrawGrid::MouseCoord(int X, int Y) const {
    if (X < 0 || Y < 0) return QPoint(-1, -1);
    const int col = FLeftCol + X / FColWidth, row = FTopRow + Y / FRowHeight;
    if (col >= FColCount || row >= FRowCount) return QPoint(-1, -1);
    return QPoint(col, row);
}

// The device rectangle is widened to whole logical pixels so partly covered pixels are repainted
// too.
void TDrawGrid::InvalidateCell(int ACol, int ARow) {
    const QRect rect = CellRect(ACol, ARow);
    if (!rect.isEmpty()) viewport()->update(LogicalRect(rect));
}

void TDrawGrid::Refresh() { viewport()->update(); }

// Repainting both the old and the new cell moves the focus rectangle. This method does not scroll.
void TDrawGrid::FocusCell(int col, int row) {
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return;
    InvalidateCell(FCol, FRow);
    FCol = col;
    FRow = row;
    InvalidateCell(FCol, FRow);
    TellFocusedCell();
}

void TDrawGrid::MoveCurrent(int col, int row) { MoveCurrentBy(MoveCause::Program, Qt::NoModifier, col, row); }

// MovingBy and MoveModifiers describe this move only while OnSelectCell runs; they are reset to
// Program straight after it. If the move is refused, neither the current cell nor the scroll
// position changes.
void TDrawGrid::MoveCurrentBy(MoveCause cause, Qt::KeyboardModifiers modifiers, int col, int row) {
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return;
    FMoveCause = cause;
    FMoveModifiers = modifiers;
    bool canSelect = true;
    if (OnSelectCell) OnSelectCell(col, row, canSelect);
    FMoveCause = MoveCause::Program;
    FMoveModifiers = Qt::NoModifier;
    if (!canSelect) return;
    FocusCell(col, row);
    MakeVisible(col, row);
}

// Scrolls each axis on its own by the least amount. With top row 4 and 3 visible rows, row 9 sets
// the top to 7, which shows rows 7 to 9.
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

// A new size changes how many rows and columns are visible, and with it the scroll ranges.
void TDrawGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// The focus rectangle is drawn only while the grid has focus, so the current cell is repainted
// when focus arrives or leaves.
void TDrawGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    InvalidateCell(FCol, FRow);
}

void TDrawGrid::Detach() {
    OnSelectCell = nullptr;
    IsPhotoAt = nullptr;
    IsCellSelected = nullptr;
    OnStartDrag = nullptr;
    OnKey = nullptr;
    OnItemCount = nullptr;
    OnItemName = nullptr;
    OnDrawCell = nullptr;
    OnMouseDown = nullptr;
    OnMouseUp = nullptr;
    OnDblClick = nullptr;
    OnViewChanged = nullptr;
}

void TDrawGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    InvalidateCell(FCol, FRow);
    // A menu or another window takes the release.
    if (FLeftPressed) EndPress(QPoint(-1, -1));
}

// Device sizes depend on the ratio, so a changed ratio recomputes the scroll ranges before
// drawing. The dirty area is mapped to device pixels and grown by one pixel to cover rounding.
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

    // These track how far the cells reach. The loops stop at the first row or column that starts
    // beyond the view.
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
            // A cell outside the dirty area is skipped, but it still counts toward the cell extent
            // used for the margin fill below.
            if (!cell.intersects(dirty)) continue;
            // The clip keeps OnDrawCell inside its cell, and the cell is filled first so the
            // callback draws on the grid colour.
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
    // The first fill covers everything to the right of the cells at full height; this one covers
    // the strip below the cells.
    painter.fillRect(QRect(0, cellsBottom, cellsRight, view.height() - cellsBottom), FColor);
}

// The pointer position is converted to device pixels before hit-testing, so it matches the cell
// geometry.
void TDrawGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint at = DevicePoint(event->position());
    const QPoint cell = MouseCoord(at.x(), at.y());
    const bool onCell = cell.x() >= 0;
    const bool selected = onCell && IsCellSelected && IsCellSelected(cell.x(), cell.y());
    // A right press first ends any left press, so OnMouseUp still arrives for a rectangle in
    // progress.
    if (event->button() == Qt::RightButton) {
        // The menu acts on the photo under the pointer: a cell outside the
        // selection becomes the selection, one inside keeps it.
        if (FLeftPressed) EndPress(QPoint(-1, -1));
        if (onCell && !selected)
            MoveCurrentBy(MoveCause::Mouse, Qt::NoModifier, cell.x(), cell.y());
        else if (onCell)
            FocusCell(cell.x(), cell.y());
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool onPhoto = onCell && IsPhotoAt && IsPhotoAt(cell.x(), cell.y(), at);
    FLeftPressed = true;
    FPressPos = event->position();
    FPressCell = cell;
    // On a photo without Shift, the press may start a drag. With Shift, it neither drags nor draws
    // and only moves the current cell with Shift held. Off any photo, it begins a rectangle.
    FDragArmed = onPhoto && !(mods & Qt::ShiftModifier);
    FRectanglePress = !onPhoto;
    // A plain press on a photo of the selection keeps the selection for a
    // drag; without one the release chooses that photo alone.
    FClickAtRelease = onPhoto && selected && !(mods & (Qt::ControlModifier | Qt::ShiftModifier));
    // The current cell moves at the press unless the choice waits for the release.
    if (onCell && !FClickAtRelease) MoveCurrentBy(MoveCause::Mouse, mods, cell.x(), cell.y());
    if (FRectanglePress && OnMouseDown) OnMouseDown(event->button(), mods, at.x(), at.y());
    event->accept();
}

// A drag starts only after the pointer travels the platform's drag distance, measured as Manhattan
// length. Without a drag, the current cell follows the pointer from cell to cell with the held
// modifiers.
void TDrawGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!FLeftPressed) return;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere.
        EndPress(QPoint(-1, -1));
        return;
    }
    if (FDragArmed) {
        if ((event->position() - FPressPos).manhattanLength() < QApplication::startDragDistance()) return;
        FDragArmed = FClickAtRelease = false;
        // The drag's own loop takes the release.
        EndPress(QPoint(-1, -1));
        if (OnStartDrag) OnStartDrag();
        return;
    }
    if (FClickAtRelease) return;
    const QPoint at = DevicePoint(event->position());
    const QPoint cell = MouseCoord(at.x(), at.y());
    if (cell.x() >= 0 && (cell.x() != FCol || cell.y() != FRow))
        MoveCurrentBy(MoveCause::Mouse, event->modifiers(), cell.x(), cell.y());
}

// A deferred click now chooses the pressed cell without modifiers, then the press ends at the
// release point.
void TDrawGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && FLeftPressed) {
        if (FClickAtRelease && FPressCell.x() >= 0)
            MoveCurrentBy(MoveCause::Mouse, Qt::NoModifier, FPressCell.x(), FPressCell.y());
        EndPress(DevicePoint(event->position()));
    }
    event->accept();
}

// All press state is cleared before OnMouseUp runs, so a callback that re-enters the grid sees no
// press. Only rectangle presses get OnMouseUp, at (-1, -1) when the release never came.
void TDrawGrid::EndPress(const QPoint& at) {
    const bool rectangle = FRectanglePress;
    FLeftPressed = FRectanglePress = FDragArmed = FClickAtRelease = false;
    FPressCell = QPoint(-1, -1);
    if (rectangle && OnMouseUp) OnMouseUp(Qt::LeftButton, Qt::NoModifier, at.x(), at.y());
}

void TDrawGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press as well.
    mousePressEvent(event);
    if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

// OnKey sees the key first. The keypad modifier is removed so arrow keys on the number pad pass
// the modifier checks below. Page keys move by the number of whole visible rows.
void TDrawGrid::keyPressEvent(QKeyEvent* event) {
    if (OnKey && OnKey(event)) {
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods & Qt::ControlModifier;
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
    // The key is taken even when the cell is already at an edge.
    if (col == FCol && row == FRow) return;
    if (ctrl && !(mods & Qt::ShiftModifier)) {
        // Ctrl moves the current cell alone; Ctrl+Space then adds or removes it.
        FocusCell(col, row);
        MakeVisible(col, row);
        return;
    }
    // Plain and Shift moves, and Ctrl+Shift moves, go through OnSelectCell with their modifiers so
    // the owner can extend or replace the selection.
    MoveCurrentBy(MoveCause::Key, mods, col, row);
}

// Small deltas from a touchpad add up: two events of 60 make one step. Integer division keeps the
// remainder's sign. A delta of -120 gives -1 step, which scrolls one row down.
void TDrawGrid::wheelEvent(QWheelEvent* event) {
    // One row per wheel step (120 units); the current cell stays.
    FWheelRemainder += event->angleDelta().y();
    const int steps = FWheelRemainder / 120;
    FWheelRemainder -= steps * 120;
    if (steps != 0) ScrollRows(-steps);
    event->accept();
}

// ---------------------------------------------------------------- accessibility

namespace {

class GridAccessible;

// One cell of the grid that shows a photo, as assistive technology sees it.
class CellAccessible : public QAccessibleInterface {
public:
    // The QPointer becomes null once the grid is destroyed. The index is fixed, while column and
    // row are derived from the current column count at each call.
    CellAccessible(TDrawGrid* grid, int index) : FGrid(grid), FIndex(index) {}
    // A cell whose index is past the owner's item count reports itself invalid.
    bool isValid() const override { return FGrid && FIndex < ItemCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return FGrid ? FGrid->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FGrid); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !FGrid || !FGrid->OnItemName) return QString();
        return FGrid->OnItemName(FIndex);
    }
    void setText(QAccessible::Text, const QString&) override {}
    // The device rectangle is converted to logical pixels by truncating each value, then placed in
    // screen coordinates.
    QRect rect() const override {
        if (!FGrid) return QRect();
        const QRect device = FGrid->CellRect(Col(), Row());
        if (device.isEmpty()) return QRect();
        const double dpr = FGrid->DevicePixelRatio();
        const QRect logical(int(device.left() / dpr), int(device.top() / dpr), int(device.width() / dpr),
                            int(device.height() / dpr));
        return QRect(FGrid->viewport()->mapToGlobal(logical.topLeft()), logical.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    // A cell scrolled out of view is reported as both invisible and offscreen.
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = s.focusable = true;
        if (!FGrid) return s;
        s.selected = FGrid->IsCellSelected && FGrid->IsCellSelected(Col(), Row());
        s.focused = FGrid->hasFocus() && Col() == FGrid->Col() && Row() == FGrid->Row();
        s.invisible = s.offscreen = FGrid->CellRect(Col(), Row()).isEmpty();
        return s;
    }

private:
    // These divide by the column count, which the grid keeps at 1 or more. Callers check FGrid
    // before using them.
    int Col() const { return FIndex % FGrid->ColCount(); }
    int Row() const { return FIndex / FGrid->ColCount(); }
    int ItemCount() const { return FGrid->OnItemCount ? FGrid->OnItemCount() : 0; }
    QPointer<TDrawGrid> FGrid;
    int FIndex;
};

// The grid as a list of its photos, the current one focused.
class GridAccessible : public QAccessibleWidget {
public:
    explicit GridAccessible(TDrawGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    // Registered cell interfaces belong to Qt's registry, so they are deleted through it by id.
    ~GridAccessible() override {
        for (const QAccessible::Id id : std::as_const(FCells)) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return Grid()->OnItemCount ? Grid()->OnItemCount() : 0; }
    // One interface is created per index and then reused, so repeated queries return the same
    // object.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (const auto found = FCells.find(index); found != FCells.end())
            return QAccessible::accessibleInterface(found.value());
        auto* cell = new CellAccessible(Grid(), index);
        FCells.insert(index, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    // Only cells already created through child can be found here.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto it = FCells.cbegin(); it != FCells.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child) return it.key();
        return -1;
    }
    // Screen position to viewport logical pixels to device pixels, then the same hit test a mouse
    // press uses.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = Grid()->viewport()->mapFromGlobal(QPoint(x, y));
        const double dpr = Grid()->DevicePixelRatio();
        const QPoint cell = Grid()->MouseCoord(int(local.x() * dpr), int(local.y() * dpr));
        if (cell.x() < 0) return nullptr;
        return child(int(Grid()->IndexOfCell(cell)));
    }
    // No cell is reported as focused while the grid itself lacks focus.
    QAccessibleInterface* focusChild() const override {
        if (!Grid()->hasFocus()) return nullptr;
        return child(int(Grid()->IndexOfCell(Grid()->Col(), Grid()->Row())));
    }
    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        // The widget's own accessible name wins; this fallback applies only when it is empty.
        if (t == QAccessible::Name && own.isEmpty()) return QStringLiteral("Photos");
        return own;
    }

private:
    TDrawGrid* Grid() const { return static_cast<TDrawGrid*>(widget()); }
    // child is const but creates interfaces lazily, so the cache must be mutable.
    mutable QHash<int, QAccessible::Id> FCells;
};

// Matches on the class name string, so only TDrawGrid widgets get this interface.
QAccessibleInterface* GridAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("TDrawGrid") && object && object->isWidgetType())
        return new GridAccessible(static_cast<TDrawGrid*>(object));
    return nullptr;
}

}  // namespace

// The static initialiser runs once per process, so repeated calls from each grid's constructor
// install the factory only once.
void InstallGridAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(GridAccessibleFactory);
        return true;
    }();
    (void)installed;
}

// Does nothing unless assistive technology is active and the grid has focus. Otherwise it raises a
// Focus event for the cell that focusChild reports.
void TDrawGrid::TellFocusedCell() {
    if (!QAccessible::isActive() || !hasFocus()) return;
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* cell = grid ? grid->focusChild() : nullptr;
    if (!cell) return;
    QAccessibleEvent event(cell, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}
