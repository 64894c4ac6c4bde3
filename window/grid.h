#pragma once
// The thumbnail grid control.

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointF>
#include <functional>

// A grid of equal cells drawn by its owner, scrolled by whole rows and
// columns. Sizes and positions are in device pixels, so that a thumbnail
// made at the cell size is drawn one to one at any display scaling; mouse
// positions in logical pixels are converted on arrival.
class TDrawGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TDrawGrid(QWidget* parent = nullptr);

    int ColCount() const { return FColCount; }
    void setColCount(int value);
    int RowCount() const { return FRowCount; }
    void setRowCount(int value);
    int DefaultColWidth() const { return FColWidth; }
    void setDefaultColWidth(int value);
    int DefaultRowHeight() const { return FRowHeight; }
    void setDefaultRowHeight(int value);

    // The cells hold their owner's items in reading order: the cell of item
    // `index`, and the item of a cell (negative for a cell left of the
    // first column or above the first row, whatever the owner holds).
    QPoint CellOfIndex(size_t index) const;
    long long IndexOfCell(int col, int row) const { return (long long)row * FColCount + col; }
    long long IndexOfCell(const QPoint& cell) const { return IndexOfCell(cell.x(), cell.y()); }
    // The rows that `items` items fill.
    int RowsFor(size_t items) const;

    // The current cell.
    int Col() const { return FCol; }
    int Row() const { return FRow; }
    // Moves the current cell as a click would: asks OnSelectCell first.
    void setCol(int value) { MoveCurrent(value, FRow); }
    void setRow(int value) { MoveCurrent(FCol, value); }
    // Makes (col, row) current without asking OnSelectCell.
    void FocusCell(int col, int row);
    // Scrolls the least that brings the cell into view.
    void MakeVisible(int col, int row);

    int TopRow() const { return FTopRow; }
    void setTopRow(int row);
    void setLeftCol(int col);
    int VisibleRowCount() const;
    int VisibleColCount() const;
    // Rows shown at least in part, from the top row.
    int RowsInView() const;

    QColor Color() const { return FColor; }
    void setColor(const QColor& color);
    // The dotted focus rectangle around the current cell while the grid has
    // the keyboard focus; the dark style goes without it.
    bool DrawFocusRect = true;

    // The rectangle of a cell on the viewport; empty when it is not in view.
    QRect CellRect(int ACol, int ARow) const;
    // The cell under a viewport point; (-1, -1) outside every cell.
    QPoint MouseCoord(int X, int Y) const;
    // Device pixels of the viewport width and height, and of a vertical scroll bar.
    int ClientWidth() const;
    int ClientHeight() const;
    int ScrollBarWidth() const;
    // Device pixels per logical pixel times the screen's logical dots per
    // inch over 96: what a length of the 96-dpi design becomes.
    double ScaleFactor() const;
    double DevicePixelRatio() const;

    // Repaints one cell / the whole grid at the next paint.
    void InvalidateCell(int ACol, int ARow);
    void Refresh();
    // Scrolls one row (or a page) up or down, leaving the current cell.
    void ScrollRows(int rows);
    // Drops every hook below: the owner calls it when it begins to go, as
    // the focus moving away during its destruction would otherwise call
    // back into it.
    void Detach();

    // What moves the current cell while OnSelectCell runs: a click, a key
    // (with the modifiers of that event), or the program itself.
    enum class MoveCause { Program, Mouse, Key };
    MoveCause MovingBy() const { return FMoveCause; }
    Qt::KeyboardModifiers MoveModifiers() const { return FMoveModifiers; }

    // Asked before the current cell moves; may refuse by clearing canSelect.
    std::function<void(int ACol, int ARow, bool& canSelect)> OnSelectCell;
    // Whether a device point of the viewport lies on the photo of a cell
    // (its picture or its name): a press there and a move drag the photos
    // out; a press anywhere else draws a rectangle.
    std::function<bool(int ACol, int ARow, const QPoint& at)> IsPhotoAt;
    std::function<bool(int ACol, int ARow)> IsCellSelected;
    // A drag of the selected photos begins.
    std::function<void()> OnStartDrag;
    // Keys the grid does not move by; true when taken.
    std::function<bool(QKeyEvent*)> OnKey;
    // For assistive technology: how many cells show a photo, and the name of one.
    std::function<int()> OnItemCount;
    std::function<QString(int index)> OnItemName;
    // Draws one cell; the painter's unit is the device pixel.
    std::function<void(QPainter& painter, int ACol, int ARow, const QRect& Rect)> OnDrawCell;
    // Positions in device pixels of the viewport. OnMouseDown comes for a
    // left press that may draw a rectangle; OnMouseUp at its end, also when
    // its release never came (a menu or another window took it).
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)> OnMouseDown;
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)> OnMouseUp;
    std::function<void()> OnDblClick;
    // The cells in view changed: scrolled, resized, or a new column count.
    std::function<void()> OnViewChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void MoveCurrent(int col, int row);
    void MoveCurrentBy(MoveCause cause, Qt::KeyboardModifiers modifiers, int col, int row);
    void EndPress(const QPoint& at);
    void TellFocusedCell();
    void UpdateScrollBars();
    void NotifyViewChanged();
    QPoint DevicePoint(const QPointF& logical) const;
    QRect LogicalRect(const QRect& device) const;

    int FColCount = 5, FRowCount = 3;
    int FColWidth = 110, FRowHeight = 110;
    int FCol = 0, FRow = 0;
    int FTopRow = 0, FLeftCol = 0;
    QColor FColor;
    bool FSyncingScrollBars = false;
    int FWheelRemainder = 0;
    double FPaintedRatio = 0;
    // The view as last told to OnViewChanged: top row, rows in view, columns.
    int FToldTop = -1, FToldRows = -1, FToldCols = -1;
    MoveCause FMoveCause = MoveCause::Program;
    Qt::KeyboardModifiers FMoveModifiers;
    // A left press: whether it may draw a rectangle, may drag the photos
    // out, or waits for its release to choose the one photo (a press on a
    // photo of a larger selection, which a drag carries whole).
    bool FLeftPressed = false, FRectanglePress = false, FDragArmed = false, FClickAtRelease = false;
    QPointF FPressPos;
    QPoint FPressCell{-1, -1};
};

// Makes the grid's cells known to assistive technology.
void InstallGridAccessibility();
