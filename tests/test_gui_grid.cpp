// The thumbnail grid: cell geometry, where thumbnails and names are drawn
// (also at 150 % and 200 % display scaling), and moving through the cells.
#include <QSplitter>
#include <QWheelEvent>
#include <cmath>
#include <cstdlib>

#include "test_gui_support.h"

namespace {

using gui::FormFixture;
using gui::Q;

// Magenta is set as the grid colour so it stands apart from the black names; its qGray is (11*255
// + 5*255) / 32 = 127, so InkInBand, which counts below 100, never counts background as ink.
const QColor kBack(255, 0, 255);
const QColor kFore(0, 0, 0);

// Each case expects the column width (clientWidth - scrollBar - 4) / 5 cols, truncated, and a row
// height 20 more: (600 - 17 - 4) / 5 = 579 / 5 = 115.8, giving 115 and 135. The last case would be
// negative, yet expects a width of 1.
TEST(GridCellSize, SharesTheWidthLeftOfScrollBarAndMargin) {
    struct Case {
        int clientWidth, scrollBar, cols, colWidth, rowHeight;
    };
    const Case cases[] = {
        {600, 17, 5, 115, 135},                                                 // (600 - 17 - 4) div 5
        {600, 17, 1, 579, 599}, {600, 17, 20, 28, 48}, {801, 16, 7, 111, 131},  // truncating division
        {10, 17, 5, 1, 21},  // a tiny window never gives an empty cell
    };
    for (const Case& c : cases) {
        const QSize size = GridCellSize(c.clientWidth, c.scrollBar, c.cols);
        EXPECT_EQ(size, QSize(c.colWidth, c.rowHeight))
            << c.clientWidth << " / " << c.scrollBar << " / " << c.cols;
    }
}

class GridTest : public FormFixture {
protected:
    // Loads the folder with the grid in known colours.
    void LoadColoured(const quilltest::TempDir& dir) {
        form->DrawGrid->setColor(kBack);
        form->SetForeColor(kFore);
        ASSERT_TRUE(Load(dir.path()));
    }

    // Converting to RGB32 lets pixel() results be compared as plain QRgb values with no alpha or
    // format differences.
    QImage GridPixels() const {
        return form->DrawGrid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The cell of an image-list entry.
    QRect CellOf(int index) const {
        // Maps the list index to a column and row, then to that cell's rectangle in viewport
        // coordinates.
        const QPoint cell = form->DrawGrid->CellOfIndex(size_t(index));
        return form->DrawGrid->CellRect(cell.x(), cell.y());
    }

    // Returns -1 for an unknown name, so callers assert it is at least 0 before using it.
    int IndexOf(const QString& name) const { return int(GridNames().indexOf(name)); }
};

// The grid sizes its cells from its own width when rebuilt: a grid 600
// pixels wide with 5 per row.
TEST_F(GridTest, RebuildSizesCellsFromTheGridWidth) {
    // With the tree shown the splitter has a second pane, which can take the width the grid gives
    // up.
    form->ActionShowTree->trigger();  // the tree takes width, so the grid can be made narrow
    form->DrawGrid->setRowCount(1);   // and no scroll bar takes any
    QSplitter* splitter = form->ShellSplitter;
    const int gridWidth = 600;
    // The first pane gets everything but the handle and 600 pixels, so the grid ends up exactly
    // 600 wide.
    splitter->setSizes({splitter->width() - splitter->handleWidth() - gridWidth, gridWidth});
    // The splitter resize is applied through events, so they are run before ClientWidth is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(form->DrawGrid->ClientWidth(), gridWidth);
    form->DrawGrid->setColCount(5);
    form->RebuildGrid();
    // Mirrors the formula tested by GridCellSize, e.g. a 17-pixel scroll bar gives 115, with rows
    // 135 high.
    const int expected = (gridWidth - form->DrawGrid->ScrollBarWidth() - 4) / 5;
    EXPECT_EQ(form->DrawGrid->DefaultColWidth(), expected);
    EXPECT_EQ(form->DrawGrid->DefaultRowHeight(), expected + 20);
}

// Thumbnails are made at the cell size and drawn one to one, centred, 5
// pixels below the cell's top.
TEST_F(GridTest, DrawsThumbnailsCentredBelowTheCellTop) {
    quilltest::TempDir dir;
    quilltest::WriteBytes(dir.file("landscape.jpg"), gui::Photo(400, 300));
    quilltest::WriteBytes(dir.file("portrait.jpg"), gui::Photo(300, 400));
    LoadColoured(dir);
    const int C = form->DrawGrid->DefaultColWidth(), R = form->DrawGrid->DefaultRowHeight();
    const QImage pixels = GridPixels();

    for (const auto& [name, w, h] :
         {std::tuple{"landscape.jpg", 400, 300}, std::tuple{"portrait.jpg", 300, 400}}) {
        SCOPED_TRACE(name);
        const int index = IndexOf(QString::fromLatin1(name));
        ASSERT_GE(index, 0);
        const TGPBitmapEx* thumb = Driver().Photos().At(size_t(index)).Thumbnail.get();
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(QSize(thumb->GetWidth(), thumb->GetHeight()), ThumbnailTargetSize(w, h, C, R));

        const QRect cell = CellOf(index);
        // The background is sampled one pixel inside the cell's top-left corner, above the
        // thumbnail's top at +5.
        const QRgb background = pixels.pixel(cell.left() + 1, cell.top() + 1);
        // The thumbnail is centred horizontally: with C = 115 and a thumbnail 100 wide, left is
        // cell.left() + 7.
        const int left = cell.left() + (C - thumb->GetWidth()) / 2, top = cell.top() + 5;
        const int right = left + thumb->GetWidth() - 1, bottom = top + thumb->GetHeight() - 1;
        const int midX = (left + right) / 2, midY = (top + bottom) / 2;
        // Each edge pixel must be drawn and the pixel just outside it must be background, which
        // pins the thumbnail to exactly its own size and place.
        EXPECT_NE(pixels.pixel(left, midY), background);
        EXPECT_NE(pixels.pixel(right, midY), background);
        EXPECT_NE(pixels.pixel(midX, top), background);
        EXPECT_NE(pixels.pixel(midX, bottom), background);
        EXPECT_EQ(pixels.pixel(left - 1, midY), background);
        EXPECT_EQ(pixels.pixel(right + 1, midY), background);
        EXPECT_EQ(pixels.pixel(midX, top - 1), background);
        EXPECT_EQ(pixels.pixel(midX, bottom + 1), background);
    }
}

// Ink of the name band of a cell: pixels far from the background.
int InkInBand(const QImage& pixels, const QRect& cell, int bandTop, int bandHeight) {
    // Counts dark pixels (qGray below 100) in a horizontal band spanning the whole cell width.
    int ink = 0;
    for (int y = bandTop; y < bandTop + bandHeight; ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (qGray(pixels.pixel(x, y)) < 100) ++ink;
    return ink;
}

TEST_F(GridTest, NamesOfTurnedOrMirroredPhotosAreBold) {
    quilltest::TempDir dir;
    // 9 is none of the eight, but not normal either.
    for (const int orientation : {0, 1, 6, 9}) {
        quilltest::WriteBytes(dir.file("o" + std::to_string(orientation) + ".jpg"),
                              gui::Photo(400, 300, orientation));
    }
    LoadColoured(dir);
    const QImage pixels = GridPixels();
    const int R = form->DrawGrid->DefaultRowHeight();
    auto ink = [&](const char* name) {
        const QRect cell = CellOf(IndexOf(QString::fromLatin1(name)));
        // The name band starts 20 pixels above the row's end and is 15 pixels high.
        return InkInBand(pixels, cell, cell.top() + R - 20, 15);
    };
    const int none = ink("o0.jpg"), normal = ink("o1.jpg"), turned = ink("o6.jpg"), other = ink("o9.jpg");
    // At least 20 ink pixels show that a name was drawn at all.
    EXPECT_GT(none, 20);
    // Both untagged and normal names must be within 20 % of each other in ink, i.e. both regular
    // weight.
    EXPECT_NEAR(none, normal, none / 5);
    // A bold name must carry more than 6/5 of the normal ink, and the unknown orientation 9 must
    // count as bold like 6.
    EXPECT_GT(turned, normal * 6 / 5);
    EXPECT_NEAR(other, turned, turned / 5);
}

// The same drawing at 150 % and 200 %: run in a child process with that
// scale factor (Qt reads it once, at start).
TEST_F(GridTest, DrawsInDevicePixelsAtScaleFactor) {
    const char* childScale = std::getenv("QUILL_GUI_CHILD_SCALE");
    // Without the child variable this is the parent run: it starts the child runs and checks
    // nothing itself.
    if (!childScale) {
        for (const char* scale : {"1.5", "2"}) {
            // Reruns this same binary with a filter for just this test; QUILL_GUI_CHILD_SCALE
            // marks the child so it takes the other branch instead of starting more children.
            const quilltest::RunResult run = quilltest::Run(
                {"/proc/self/exe", "--gtest_filter=GridTest.DrawsInDevicePixelsAtScaleFactor"},
                {std::string("QT_SCALE_FACTOR=") + scale, std::string("QUILL_GUI_CHILD_SCALE=") + scale});
            EXPECT_EQ(run.exitCode, 0) << "scale " << scale << "\n" << run.out << run.err;
            // An exit code of 0 alone would also come from a filter matching nothing, so the
            // output must show that one test passed.
            EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
        }
        return;
    }
    const double scale = std::atof(childScale);
    TDrawGrid* grid = form->DrawGrid;
    ASSERT_DOUBLE_EQ(grid->DevicePixelRatio(), scale);
    // ClientWidth is in device pixels: a 600-pixel viewport at 1.5 gives 900.
    EXPECT_EQ(grid->ClientWidth(), int(grid->viewport()->width() * scale));
    const QSize cell = GridCellSize(grid->ClientWidth(), grid->ScrollBarWidth(), grid->ColCount());
    form->RebuildGrid();
    EXPECT_EQ(grid->DefaultColWidth(), cell.width());

    quilltest::TempDir dir;
    quilltest::WriteBytes(dir.file("wide.jpg"), gui::Photo(400, 300));
    quilltest::WriteBytes(dir.file("wide6.jpg"), gui::Photo(400, 300, 6));
    LoadColoured(dir);
    // The dotted focus rectangle would cross the rows measured.
    form->edPath->setFocus();
    const QImage pixels = GridPixels();
    // The grab is in device pixels, rounded up where the logical width times the scale has a
    // fraction.
    ASSERT_EQ(pixels.width(), int(std::ceil(grid->viewport()->width() * scale)));

    const int C = grid->DefaultColWidth(), R = grid->DefaultRowHeight();
    // Scales a logical length by the scale rounded to hundredths: at 1.5, S(20) = 30 and S(15) =
    // lround(22.5) = 23; at 2 they are 40 and 30.
    const auto S = [scale](int v) { return int(std::lround(v * std::lround(scale * 100) / 100.0)); };
    for (int index = 0; index < 2; ++index) {
        const QRect cell = CellOf(index);
        const TGPBitmapEx* thumb = Driver().Photos().At(size_t(index)).Thumbnail.get();
        ASSERT_NE(thumb, nullptr);
        const QRgb background = pixels.pixel(cell.left() + 1, cell.top() + 1);
        // One to one: the picture covers exactly its own width in device pixels.
        const int y = cell.top() + 5 + thumb->GetHeight() / 2;
        int first = -1, last = -1;
        // Records the first and last columns that differ from the background along that row.
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (pixels.pixel(x, y) != background) {
                if (first < 0) first = x;
                last = x;
            }
        EXPECT_EQ(first, cell.left() + (C - thumb->GetWidth()) / 2);
        // A drawn span equal to the bitmap width means it was drawn without rescaling.
        EXPECT_EQ(last - first + 1, thumb->GetWidth());
        // The top edge is at exactly 5 device pixels below the cell top, not 5 scaled.
        EXPECT_NE(pixels.pixel(first, cell.top() + 5), background);
        EXPECT_EQ(pixels.pixel(first, cell.top() + 4), background);

        // The name stays inside its band: S(20) above the row's end, S(15) high.
        const int bandTop = cell.top() + R - S(20), bandBottom = bandTop + S(15);
        EXPECT_GT(InkInBand(pixels, cell, bandTop, S(15)), 0);
        // No ink may fall between the thumbnail's bottom and the name band, nor below the band, so
        // the name stays in S(15) rows.
        EXPECT_EQ(InkInBand(pixels, cell, cell.top() + 5 + thumb->GetHeight(),
                            bandTop - (cell.top() + 5 + thumb->GetHeight())),
                  0);
        EXPECT_EQ(InkInBand(pixels, cell, bandBottom, cell.bottom() + 1 - bandBottom), 0);
    }
}

class GridInputTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        std::vector<std::string> names;
        // 40 photos at 5 per row fill rows 0 to 7, more than fit in the window, so the grid can
        // scroll.
        for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(100 + i) + ".jpg");
        gui::WritePhotos(dir, names);
        form->DrawGrid->setColCount(5);
        form->RebuildGrid();
        // Loading after the rebuild sizes the cells for 5 columns before the thumbnails are made.
        ASSERT_TRUE(Load(dir.path()));
    }

    std::vector<QPoint> Selection() const { return Driver().ChosenCells(); }

    quilltest::TempDir dir;
};

TEST_F(GridInputTest, ClicksSelectCellsAndCtrlClicksAddThem) {
    QWidget* view = form->DrawGrid->viewport();
    // Cell (3, 1) is index 1 * 5 + 3 = 8, so p108.jpg becomes the chosen file.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, Centre(2, 0));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, Centre(3, 1));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{3, 1}}));
    EXPECT_EQ(form->SelectedIndex(), 8);
    EXPECT_EQ(Driver().ChosenFile(), Q(dir.file("p108.jpg")));
    EXPECT_EQ(Driver().Status(0), QStringLiteral("64 x 48"));

    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, Centre(1, 0));
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, Centre(4, 0));
    // The selection keeps the order in which cells were clicked.
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{3, 1}, {1, 0}, {4, 0}}));
    // Ctrl-clicking a selected cell removes it, leaving (1, 0), index 1, as the selected index.
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, Centre(3, 1));
    EXPECT_EQ(form->SelectedIndex(), 1);
    EXPECT_FALSE(form->ActionRename->isEnabled());  // two cells
    EXPECT_TRUE(form->ActionRotateRight->isEnabled());

    // A plain click empties the selection down to the clicked cell.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, Centre(0, 1));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{0, 1}}));
    EXPECT_TRUE(form->ActionRename->isEnabled());
}

TEST_F(GridInputTest, DraggingFromEmptySpaceSelectsTheRectangle) {
    QWidget* view = form->DrawGrid->viewport();
    // Pressing in the empty corner of cell (1, 0) starts a rubber band instead of choosing that
    // cell.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, EmptyCorner(1, 0));
    // Dragging to (3, 1) covers columns 1 to 3 of rows 0 and 1, six cells; moving back to (2, 0)
    // shrinks it to two.
    QTest::mouseMove(view, Centre(3, 1));
    EXPECT_EQ(form->SelectionCount(), 6);
    QTest::mouseMove(view, Centre(2, 0));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, Centre(2, 0));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{1, 0}, {2, 0}}));
}

TEST_F(GridInputTest, WheelScrollsRowsAndKeysMoveTheCurrentCell) {
    TDrawGrid* grid = form->DrawGrid;
    ASSERT_GT(grid->RowCount(), grid->VisibleRowCount());
    const QPoint at = Centre(0, 0);
    // An angle delta of -120 is one wheel notch downwards, which scrolls by one row.
    QWheelEvent down(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid->viewport(), &down);
    EXPECT_EQ(grid->TopRow(), 1);
    // Scrolling leaves the current cell and the selection where they were.
    EXPECT_EQ(QPoint(grid->Col(), grid->Row()), QPoint(0, 0));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{0, 0}}));

    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(QPoint(grid->Col(), grid->Row()), QPoint(1, 1));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{1, 1}}));
    // Ctrl+End goes to the last photo, index 39, which is column 4 of row 7.
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(QPoint(grid->Col(), grid->Row()), QPoint(4, 7));
    // Ctrl moves the current cell without choosing it.
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{1, 1}}));
    // The current cell is kept in view.
    EXPECT_LE(grid->TopRow(), 7);
    // Row 7 must lie inside the visible rows starting at TopRow.
    EXPECT_GT(grid->TopRow() + grid->VisibleRowCount(), 7);
}

}  // namespace
