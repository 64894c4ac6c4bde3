// Selection cases of the grid beyond the plain clicks: Ctrl held through a
// drag, the last selected cell, empty cells, the picture size of a turned
// photo, a double click on an empty cell.
#include <QAction>
#include <QDesktopServices>

#include "test_gui_commands_support.h"

namespace {

using gui::Q;

class SelectTest : public gui::CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        // Seven photos in rows of five: cells (2, 1) to (4, 1) are empty.
        for (int i = 0; i < 6; ++i)
            quilltest::WriteBytes(dir.file("p" + std::to_string(i) + ".jpg"), gui::Photo(64, 48, 0, i + 1));
        // The last one is stored turned: its size is shown as stored.
        quilltest::WriteBytes(dir.file("p6.jpg"), gui::Photo(400, 304, 6, 9));
        ASSERT_TRUE(Load(dir.path()));
    }
    std::vector<QPoint> Selection() const { return Driver().ChosenCells(); }
};

TEST_F(SelectTest, CtrlDragDropsCellsOutsideTheRectangle) {
    Click(4, 0);
    Click(3, 0, Qt::ControlModifier);
    // The only remaining cell cannot be taken away with Ctrl.
    Click(3, 0, Qt::ControlModifier);
    Click(4, 0, Qt::ControlModifier);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{4, 0}}));

    Click(4, 1, Qt::ControlModifier);
    QWidget* view = form->DrawGrid->viewport();
    QTest::mousePress(view, Qt::LeftButton, Qt::ControlModifier, EmptyCorner(1, 0));
    QTest::mouseMove(view, Centre(2, 1));
    // Column by column, each from the top row down.
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::ControlModifier, Centre(2, 1));
    // After the release a click is a plain click again.
    Click(3, 0);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{3, 0}}));
    EXPECT_EQ(form->SelectedIndex(), 3);
}

TEST_F(SelectTest, PressBesideTheCellsKeepsThePlainRules) {
    Click(0, 0);
    QWidget* view = form->DrawGrid->viewport();
    const QPoint below(Centre(0, 0).x(), view->height() - 2);
    ASSERT_EQ(form->DrawGrid->MouseCoord(below.x(), below.y()), QPoint(-1, -1));
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, below);
    QTest::mouseMove(view, Centre(1, 1));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{1, 1}}));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, Centre(1, 1));
}

TEST_F(SelectTest, EmptyCellSelectsNoImageAndKeepsTheStatus) {
    Click(1, 1);
    EXPECT_EQ(Driver().Status(0), "400 x 304");  // as stored, not turned
    EXPECT_EQ(Driver().ChosenFile(), Q(dir.file("p6.jpg")));

    Click(3, 1);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{3, 1}}));
    EXPECT_EQ(form->SelectedIndex(), 8);
    EXPECT_FALSE(form->IsImageChosen());
    EXPECT_TRUE(Driver().ChosenFile().isEmpty());
    EXPECT_EQ(Driver().Status(0), "400 x 304");
    EXPECT_FALSE(form->ActionOpen->isEnabled());

    // A double click there opens nothing.
    int opened = 0;
    QObject counter;
    QObject::connect(form->ActionViewer, &QAction::triggered, &counter, [&] { ++opened; });
    QTest::mouseDClick(form->DrawGrid->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(3, 1));
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(dialogs->Requests().empty());
}

TEST_F(SelectTest, SelectingWithoutCanSelectOnlySetsFileName) {
    Click(0, 0);
    Click(2, 0, Qt::ControlModifier);
    bool canSelect = false;
    form->DrawGridSelectCell(1, 1, canSelect);
    EXPECT_EQ(Driver().ChosenFile(), Q(dir.file("p6.jpg")));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{0, 0}, {2, 0}}));
    // A file gone from the disk gives no name.
    std::remove(dir.file("p2.jpg").c_str());
    form->DrawGridSelectCell(2, 0, canSelect);
    EXPECT_TRUE(Driver().ChosenFile().isEmpty());
}

}  // namespace
