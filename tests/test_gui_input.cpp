// The grid under a person's hands: the right button and its menu, the
// keyboard focus, Shift and Ctrl with clicks and keys, the window's keys,
// photos dragged out and dropped in, what assistive technology sees and
// the selection's contrast in both styles.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QWindow>
#include <filesystem>
#include <set>

#include "desktop_files.h"
#include "folder_history.h"
#include "native_path.h"
#include "test_gui_commands_support.h"
#include "window_mode.h"

namespace {

using gui::Q;

class InputTest : public gui::CommandFixture {
protected:
    // Twelve photos in rows of five.
    void SetUp() override {
        CommandFixture::SetUp();
        for (int i = 0; i < 12; ++i)
            quilltest::WriteBytes(dir.file("p" + std::to_string(10 + i) + ".jpg"),
                                  gui::Photo(64, 48, 0, i + 1));
        ASSERT_TRUE(Load(dir.path()));
    }
    std::vector<QPoint> Selection() const { return form->GridSelection(); }

    // Window coordinates of a grid point: events sent to the window go the
    // way the platform's own do, a menu's grab included.
    QPoint InWindow(const QPoint& onViewport) const {
        return form->DrawGrid->viewport()->mapTo(form.get(), onViewport);
    }
    void RightPress(int col, int row) {
        QTest::mousePress(form->windowHandle(), Qt::RightButton, Qt::NoModifier, InWindow(Centre(col, row)));
    }
    // The right button's release, which the menu took, for the platform's
    // record of the buttons held; the grid ignores it.
    void RightRelease() {
        QTest::mouseRelease(form->windowHandle(), Qt::RightButton, Qt::NoModifier, InWindow(Centre(0, 0)));
    }
    void WindowClick(int col, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, mods, InWindow(Centre(col, row)));
    }
    // The context menu opened by the press, its release taken.
    QMenu* OpenMenu() {
        QMenu* menu = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; },
            2000);
        return menu;
    }

    bool LoadAndWait(const std::function<void()>& start) {
        QSignalSpy finished(form.get(), &TFormQuill::LoadFinished);
        start();
        if (finished.count() == 0 && !finished.wait(20000)) return false;
        return WaitActive();
    }
};

// Back and Forward: a move that the load refuses leaves the place where it
// was, the folder a move opens is not remembered again, and a folder
// opened otherwise forgets the way ahead.
TEST(FolderHistoryTest, MovesOnlyWhenTheFolderOpens) {
    quill::FolderHistory history;
    bool opens = true;
    QStringList opened;
    const quill::FolderHistory::Open open = [&](const QString& folder) {
        opened.append(folder);
        history.Remember(folder);  // as the load does
        return opens;
    };
    for (const char* folder : {"/a", "/b", "/b", "/c"}) history.Remember(QString::fromLatin1(folder));
    EXPECT_EQ(history.Folders(), (QStringList{"/a", "/b", "/c"}));
    history.Move(+1, open);  // nothing ahead
    history.Move(-1, open);
    history.Move(-1, open);
    history.Move(-1, open);  // nothing behind
    EXPECT_EQ(opened, (QStringList{"/b", "/a"}));
    opens = false;
    history.Move(+1, open);
    opens = true;
    history.Move(+1, open);
    EXPECT_EQ(opened, (QStringList{"/b", "/a", "/b", "/b"}));
    history.Remember(QStringLiteral("/d"));
    EXPECT_EQ(history.Folders(), (QStringList{"/a", "/b", "/d"}));
    history.Move(+1, open);
    EXPECT_EQ(opened.size(), 4);
}

TEST_F(InputTest, RightClickChoosesThePhotoAndLeavesNoButtonHeld) {
    WindowClick(0, 0);
    RightPress(3, 0);
    // A photo outside the selection becomes the selection.
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{3, 0}}));
    EXPECT_EQ(form->FileName, Q(dir.file("p13.jpg")));
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, form->PopupMenu);
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));

    // The next plain click and arrow key choose one photo, no rectangle.
    WindowClick(1, 1);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{1, 1}}));
    QTest::keyClick(form->DrawGrid, Qt::Key_Right);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{2, 1}}));
    RightRelease();

    // On a photo inside the selection the selection stays.
    WindowClick(4, 1, Qt::ControlModifier);
    RightPress(4, 1);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{2, 1}, {4, 1}}));
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(menu, Qt::Key_Escape);
    RightRelease();

    // A load that ends after a right-click chooses its first photo alone.
    RightPress(2, 0);
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(Load(dir.path()));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{0, 0}}));
    RightRelease();
}

TEST_F(InputTest, ContextMenuItemActsOnTheRightClickedPhoto) {
    const quilltest::Bytes before = quilltest::ReadBytes(dir.file("p12.jpg"));
    const quilltest::Bytes first = quilltest::ReadBytes(dir.file("p10.jpg"));
    RightPress(2, 0);
    QMenu* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    QSignalSpy finished(form.get(), &TFormQuill::TransformFinished);
    const QRect item = menu->actionGeometry(form->ActionRotateRight);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item.center());
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_NE(quilltest::ReadBytes(dir.file("p12.jpg")), before);
    EXPECT_EQ(quilltest::ReadBytes(dir.file("p10.jpg")), first);

    ASSERT_TRUE(WaitActive());
    WindowClick(0, 1);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{0, 1}}));
    RightRelease();
}

TEST_F(InputTest, GridHasTheKeysAfterALoadAndACommandUnlessThePathIsTyped) {
    // Enter in the path field loads; the arrows then move in the grid.
    form->edPath->setFocus();
    form->edPath->clear();
    ASSERT_TRUE(LoadAndWait([&] {
        QTest::keyClicks(form->edPath, Q(dir.path()));
        QTest::keyClick(form->edPath, Qt::Key_Return);
    }));
    EXPECT_EQ(QApplication::focusWidget(), form->DrawGrid);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    EXPECT_GT(form->DrawGrid->Row(), 0);

    // After a command the keys are the grid's, wherever the focus was,...
    form->cbSubFolders->setFocus();
    QSignalSpy turned(form.get(), &TFormQuill::TransformFinished);
    QTest::keyClick(form->cbSubFolders, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(turned.count() > 0 || turned.wait(20000));
    ASSERT_TRUE(WaitActive());
    EXPECT_EQ(QApplication::focusWidget(), form->DrawGrid);

    // A click into the path field during a load keeps the focus there.
    QSignalSpy reloaded(form.get(), &TFormQuill::LoadFinished);
    form->LoadFolder(Q(dir.path()));
    QTest::mouseClick(form->edPath, Qt::LeftButton);
    ASSERT_TRUE(reloaded.count() > 0 || reloaded.wait(20000));
    ASSERT_TRUE(WaitActive());
    EXPECT_EQ(QApplication::focusWidget(), form->edPath);

    // ...and so does typing a path when a command runs.
    form->edPath->setFocus();
    QTest::keyClicks(form->edPath, QStringLiteral("/x"));
    QTest::keyClick(form->edPath, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(turned.count() > 1 || turned.wait(20000));
    ASSERT_TRUE(WaitActive());
    EXPECT_EQ(QApplication::focusWidget(), form->edPath);
    EXPECT_TRUE(form->edPath->text().endsWith(QStringLiteral("/x")));
}

TEST_F(InputTest, ShiftExtendsFromTheAnchorCtrlMovesAloneEscapeClears) {
    TDrawGrid* grid = form->DrawGrid;
    WindowClick(3, 0);
    WindowClick(1, 1, Qt::ShiftModifier);
    // In reading order from the anchor.
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{3, 0}, {4, 0}, {0, 1}, {1, 1}}));
    WindowClick(2, 0, Qt::ShiftModifier);  // the anchor stays at (3, 0)
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{2, 0}, {3, 0}}));
    WindowClick(0, 2, Qt::ControlModifier);  // Ctrl moves the anchor
    WindowClick(1, 2, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{2, 0}, {3, 0}, {0, 2}, {1, 2}}));

    WindowClick(2, 1);
    QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{2, 1}, {3, 1}, {4, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}));

    // Ctrl+Home moves without choosing; Ctrl+Space adds; Shift+Ctrl+Home extends.
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(QPoint(grid->Col(), grid->Row()), QPoint(0, 0));
    EXPECT_EQ(form->SelectionCount(), 7);
    QTest::keyClick(grid, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(form->SelectionCount(), 8);
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form->SelectionCount(), 15);  // (0, 0) to the last cell

    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_TRUE(Selection().empty());
    EXPECT_FALSE(form->ActionRotateRight->isEnabled());
    EXPECT_TRUE(form->FileName.isEmpty());
    // With nothing chosen, Space chooses the current cell (then it opens the viewer).
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(Selection(), std::vector<QPoint>{QPoint(grid->Col(), grid->Row())});

    // Ctrl+A: every photo, not the empty cells.
    QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->SelectionCount(), 12);
    EXPECT_TRUE(form->ActionRotateRight->isEnabled());
    EXPECT_FALSE(form->ActionRename->isEnabled());
}

TEST_F(InputTest, EveryKeyHasOneActionAndMenusShowOnlyTheirOwn) {
    std::map<QString, QString> owners;
    for (QAction* action : form->findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts()) {
            const QString text = key.toString();
            EXPECT_TRUE(owners.emplace(text, action->objectName()).second)
                << text.toStdString() << ": " << owners[text].toStdString() << " and "
                << action->objectName().toStdString();
        }
    const std::vector<std::pair<const char*, QAction*>> expected{
        {"Ctrl+R", form->ActionRotateRight},  {"Ctrl+L", form->ActionRotateLeft},
        {"Ctrl+U", form->ActionRotate180},    {"Ctrl+H", form->ActionFlipHor},
        {"Ctrl+V", form->ActionFlipVer},      {"Ctrl+E", form->ActionDisplayExif},
        {"Ctrl+Del", form->ActionDelete},     {"Del", form->ActionDelete},
        {"Return", form->ActionViewer},       {"Space", form->ActionViewer},
        {"F2", form->ActionRename},           {"F5", form->pmiRefresh},
        {"Alt+Up", form->ActionParentFolder}, {"Backspace", form->ActionParentFolder},
        {"Alt+Left", form->ActionBack},       {"Alt+Right", form->ActionForward},
        {"Ctrl+Q", form->ActionQuit},         {"Ctrl++", form->ActionFewerPerRow},
        {"Ctrl+-", form->ActionMorePerRow},   {"Ctrl+A", form->ActionSelectAll}};
    for (const auto& [key, action] : expected) {
        EXPECT_EQ(owners[QLatin1String(key)], action->objectName()) << key;
        // Window-wide: the action is the window's, not only a hidden menu's;
        // the viewer's Space and Enter only on the grid, as elsewhere they
        // belong to the focused control.
        EXPECT_TRUE(form->actions().contains(action) || action->associatedObjects().contains(form->DrawGrid))
            << key;
    }
}

TEST_F(InputTest, DeleteKeyAsksFirst) {
    WindowClick(1, 0);
    dialogs->AnswerNext(DialogResult::No);
    QTest::keyClick(form->DrawGrid, Qt::Key_Delete);
    ASSERT_EQ(dialogs->Asked().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("p11.jpg")));
    EXPECT_EQ(form->Images().Count(), 12u);
}

TEST_F(InputTest, FolderKeysGoUpBackAndForward) {
    quilltest::TempDir root;
    std::filesystem::create_directories(root.file("a"));
    std::filesystem::create_directories(root.file("b"));
    gui::WritePhotos(root, {"top.jpg"});
    const QString a = Q(root.file("a")), b = Q(root.file("b")), top = Q(root.path());
    ASSERT_TRUE(Load(root.file("a")));
    ASSERT_TRUE(Load(root.file("b")));
    TDrawGrid* grid = form->DrawGrid;
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods) {
        return LoadAndWait([&] { QTest::keyClick(grid, k, mods); });
    };
    ASSERT_TRUE(key(Qt::Key_Up, Qt::AltModifier));
    EXPECT_EQ(form->CurrentFolder, top);
    EXPECT_EQ(GridNames(), QStringList{"top.jpg"});
    ASSERT_TRUE(key(Qt::Key_Left, Qt::AltModifier));
    EXPECT_EQ(form->CurrentFolder, b);
    ASSERT_TRUE(key(Qt::Key_Left, Qt::AltModifier));
    EXPECT_EQ(form->CurrentFolder, a);
    ASSERT_TRUE(key(Qt::Key_Right, Qt::AltModifier));
    EXPECT_EQ(form->CurrentFolder, b);
    ASSERT_TRUE(key(Qt::Key_Left, Qt::AltModifier));
    // Opening another folder forgets the way ahead.
    ASSERT_TRUE(key(Qt::Key_Backspace, Qt::NoModifier));
    EXPECT_EQ(form->CurrentFolder, top);
    EXPECT_EQ(form->History().Folders(), (QStringList{Q(dir.path()), a, top}));
    QTest::keyClick(grid, Qt::Key_Right, Qt::AltModifier);
    EXPECT_FALSE(form->MakingThumbNails);
    EXPECT_EQ(form->CurrentFolder, top);

    // Backspace in the path field edits the text.
    form->edPath->setFocus();
    form->edPath->setText(a);
    QTest::keyClick(form->edPath, Qt::Key_Backspace);
    EXPECT_EQ(form->edPath->text(), a.chopped(1));
    EXPECT_FALSE(form->MakingThumbNails);
}

TEST_F(InputTest, CtrlPlusAndMinusChangeThePhotosPerRowWithinRange) {
    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    for (const Case& c : {Case{5, Qt::Key_Plus, 4}, Case{5, Qt::Key_Minus, 6}, Case{1, Qt::Key_Plus, 1},
                          Case{20, Qt::Key_Minus, 20}, Case{3, Qt::Key_Equal, 2}}) {
        form->DrawGrid->setColCount(c.from);
        QSignalSpy loaded(form.get(), &TFormQuill::LoadFinished);
        QTest::keyClick(form->DrawGrid, c.key, Qt::ControlModifier);
        EXPECT_EQ(form->DrawGrid->ColCount(), c.to) << c.from << " " << c.key;
        // A new count rebuilds the thumbnails.
        EXPECT_EQ(form->MakingThumbNails || loaded.count() > 0, c.from != c.to);
        if (form->MakingThumbNails) {
            ASSERT_TRUE(loaded.wait(20000));
        }
    }
}

TEST_F(InputTest, CtrlQCloses) {
    QTest::keyClick(form->DrawGrid, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(InputTest, PressOnAPhotoDragsTheSelectionOutAsFileUrls) {
    // A name whose bytes are no UTF-8; it sorts first.
    const std::string odd = dir.file("caf\xe9.jpg");
    quilltest::WriteBytes(odd, gui::Photo(64, 48, 0, 40));
    ASSERT_TRUE(Load(dir.path()));
    ASSERT_EQ(form->Images().At(0).Path, quill::PathFromNative(odd));
    int drags = 0;
    form->DrawGrid->OnStartDrag = [&] { ++drags; };

    WindowClick(0, 0);
    WindowClick(2, 0, Qt::ControlModifier);  // p11.jpg
    QWindow* window = form->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, InWindow(Centre(0, 0)));
    QTest::mouseMove(window, InWindow(Centre(0, 0) + QPoint(QApplication::startDragDistance() + 2, 0)));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, InWindow(Centre(1, 0)));
    EXPECT_EQ(drags, 1);
    // The drag keeps the selection: no rectangle, no single photo.
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{0, 0}, {2, 0}}));

    std::unique_ptr<QMimeData> data(form->Input().SelectionMimeData());
    ASSERT_TRUE(data);
    const QList<QByteArray> uris = data->data(QStringLiteral("text/uri-list")).split('\n');
    ASSERT_EQ(uris.size(), 3);
    EXPECT_TRUE(uris[0].startsWith("file:///")) << uris[0].toStdString();
    EXPECT_TRUE(uris[0].endsWith("/caf%E9.jpg\r")) << uris[0].toStdString();
    EXPECT_EQ(uris[1], DesktopFileUri(Q(dir.file("p11.jpg"))) + "\r");
    EXPECT_TRUE(uris[2].isEmpty());

    // A plain click on a photo of the selection, without a move, chooses it alone.
    WindowClick(2, 0);
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{2, 0}}));
    EXPECT_EQ(drags, 1);
}

TEST_F(InputTest, DroppedFolderOrPhotoIsOpened) {
    quilltest::TempDir other;
    gui::WritePhotos(other, {"x.jpg", "y.jpg", "z.jpg"});
    const auto drop = [&](const std::string& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Q(path))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        return LoadAndWait([&] { QApplication::sendEvent(form.get(), &dropped); });
    };
    ASSERT_TRUE(drop(other.path()));
    EXPECT_EQ(GridNames(), (QStringList{"x.jpg", "y.jpg", "z.jpg"}));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{0, 0}}));
    ASSERT_TRUE(drop(dir.file("p17.jpg")));
    EXPECT_EQ(form->CurrentFolder, Q(dir.path()));
    EXPECT_EQ(Selection(), (std::vector<QPoint>{{2, 1}}));
    EXPECT_EQ(form->FileName, Q(dir.file("p17.jpg")));
}

TEST_F(InputTest, AssistiveTechnologySeesTheCellsAndEveryControlsName) {
    WindowClick(1, 0);
    WindowClick(3, 0, Qt::ControlModifier);
    form->DrawGrid->setFocus();
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(form->DrawGrid);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->role(), QAccessible::List);
    EXPECT_FALSE(grid->text(QAccessible::Name).isEmpty());
    ASSERT_EQ(grid->childCount(), 12);
    for (int i = 0; i < 12; ++i) {
        QAccessibleInterface* cell = grid->child(i);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->role(), QAccessible::ListItem);
        EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("p%1.jpg").arg(10 + i));
        EXPECT_EQ(cell->state().selected, i == 1 || i == 3) << i;
        EXPECT_EQ(cell->state().focused, i == 3) << i;
        EXPECT_EQ(grid->indexOfChild(cell), i);
    }
    EXPECT_EQ(grid->focusChild(), grid->child(3));

    for (QWidget* widget : form->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus) continue;
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->text(QAccessible::Name).isEmpty()) << widget->objectName().toStdString();
    }
}

// The selected cell's name in the default text colour of each style is
// readable on the selection: WCAG AA asks 4.5:1.
TEST(SelectionColour, NamesOnTheSelectionAreReadableInBothStyles) {
    const QString styleBefore = QApplication::style()->name();
    const QPalette paletteBefore = QApplication::palette();
    const auto check = [](const char* style) {
        TFormQuill form;
        const QColor text = form.ForeColor();
        EXPECT_GE(ContrastRatio(text, SelectionColor(text)), 4.5)
            << style << " " << text.name().toStdString() << " on "
            << SelectionColor(text).name().toStdString();
        // The selection stands out from the grid.
        EXPECT_NE(SelectionColor(text), form.DrawGrid->Color()) << style;
    };
    check("light");
    ASSERT_TRUE(TrySetStyle(QString::fromLatin1(kDarkStyleName)));
    check("dark");
    QApplication::setStyle(styleBefore);
    QApplication::setPalette(paletteBefore);
    qApp->setProperty("quillStyleName", QVariant());

    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(119, 119, 119), Qt::white), 4.48, 0.01);
}

}  // namespace

// The mouse and focus habits on a real X server, with its focus, activation
// and the menu's pointer grab. Runs itself under xvfb-run.
TEST(EndToEndHabits, MouseAndFocusUnderXvfb) {
    if (!qEnvironmentVariableIsEmpty("QUILL_E2E_INNER")) GTEST_SKIP() << "the inner run";
    if (!quilltest::HaveProgram("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    gui::ExpectPassUnderXvfb("EndToEndHabitsInner.*");
}

TEST(EndToEndHabitsInner, RightClickEscapeClickAndTheKeysAfterALoad) {
    if (qEnvironmentVariableIsEmpty("QUILL_E2E_INNER"))
        GTEST_SKIP() << "run by EndToEndHabits under xvfb-run";
    quilltest::TempDir dir;
    gui::WritePhotos(dir, {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"});
    TFormQuill form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.DrawGrid->setColCount(5);
    form.RebuildGrid();

    // A folder typed into the path field: after the load the arrows are the grid's.
    form.edPath->setFocus();
    form.edPath->clear();
    QSignalSpy loaded(&form, &TFormQuill::LoadFinished);
    QTest::keyClicks(form.edPath, Q(dir.path()));
    QTest::keyClick(form.edPath, Qt::Key_Return);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &form; }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), form.DrawGrid);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(form.GridSelection(), (std::vector<QPoint>{{1, 0}}));

    const auto at = [&](int col, int row) {
        const QRect cell = form.DrawGrid->CellRect(col, row);
        const double dpr = form.DrawGrid->DevicePixelRatio();
        return form.DrawGrid->viewport()->mapTo(
            &form, QPoint(int(cell.center().x() / dpr), int(cell.center().y() / dpr)));
    };
    QWindow* window = form.windowHandle();
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at(3, 0));
    EXPECT_EQ(form.GridSelection(), (std::vector<QPoint>{{3, 0}}));
    EXPECT_EQ(form.FileName, Q(dir.file("d.jpg")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == form.PopupMenu; }, 5000));
    QTest::keyClick(form.PopupMenu, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.PopupMenu->isVisible(); }, 5000));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at(1, 1));
    EXPECT_EQ(form.GridSelection(), (std::vector<QPoint>{{1, 1}}));
    QTest::keyClick(form.DrawGrid, Qt::Key_Left);
    EXPECT_EQ(form.GridSelection(), (std::vector<QPoint>{{0, 1}}));
    QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, at(3, 0));
    EXPECT_EQ(form.GridSelection(), (std::vector<QPoint>{{3, 0}, {4, 0}, {0, 1}}));
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at(0, 0));
}
