// The viewer inside the program and the preview of the automatic rotation,
// on the real widgets: opening, moving (the grid's selection follows),
// turning through the window's transform batch, the orientation toggle,
// zoom and pan, the way back to the grid; the preview's list and its check
// boxes.
#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "Lang.h"
#include "auto_rotate.h"
#include "auto_rotate_preview.h"
#include "common.h"
#include "exif_display.h"
#include "image_reader.h"
#include "test_gui_commands_support.h"
#include "viewer.h"

namespace {

using gui::Q;
using quill::imaging::OrientedPicture;

// A picture whose four corners have four different colours.
QImage Corners(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::gray);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(width - 1, 0, qRgb(0, 255, 0));
    image.setPixel(0, height - 1, qRgb(0, 0, 255));
    image.setPixel(width - 1, height - 1, qRgb(255, 255, 0));
    return image;
}

TEST(OrientedPicture, PutsTheStoredTopLeftWhereViewersShowIt) {
    const QImage stored = Corners(3, 2);
    struct Case {
        int orientation;
        QPoint topLeftGoesTo;  // in a picture of w x h: 0 / 1 meaning first / last
        bool sidesSwapped;
    };
    const Case cases[] = {{0, {0, 0}, false}, {1, {0, 0}, false}, {2, {1, 0}, false}, {3, {1, 1}, false},
                          {4, {0, 1}, false}, {5, {0, 0}, true},  {6, {1, 0}, true},  {7, {1, 1}, true},
                          {8, {0, 1}, true},  {9, {0, 0}, false}};
    for (const Case& c : cases) {
        const quill::Orientation orientation = quill::OrientationOfNumber(uint32_t(c.orientation));
        EXPECT_EQ(quill::SwapsSides(orientation), c.sidesSwapped) << c.orientation;
        const QImage shown = OrientedPicture(stored, orientation);
        ASSERT_EQ(shown.size(), c.sidesSwapped ? QSize(2, 3) : QSize(3, 2)) << c.orientation;
        const QPoint at(c.topLeftGoesTo.x() * (shown.width() - 1),
                        c.topLeftGoesTo.y() * (shown.height() - 1));
        EXPECT_EQ(QColor(shown.pixel(at)), QColor(255, 0, 0)) << "orientation " << c.orientation;
    }
}

TEST(OrientedPicture, IsWhatTheOrientationTransformDraws) {
    // At 100 % the viewer draws the stored picture through the transform
    // instead of turning it as a whole.
    const QImage stored = Corners(5, 3);
    for (uint32_t number = 0; number <= 9; ++number) {
        const quill::Orientation orientation = quill::OrientationOfNumber(number);
        const QImage expected = OrientedPicture(stored, orientation);
        QImage drawn(expected.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::black);
        QPainter painter(&drawn);
        painter.setTransform(OrientationTransform(orientation, stored.size()));
        painter.drawImage(QPointF(0, 0), stored);
        painter.end();
        EXPECT_EQ(drawn, expected) << "orientation " << number;
    }
}

TEST(OrientedPicture, IsWhatTheAutomaticRotationMakesOfThePhoto) {
    // The preview's "as it will be" turns the stored picture by the
    // transform the photo gets; that must look as viewers show it now.
    const QImage stored = Corners(5, 3);
    for (uint32_t number = 2; number <= 8; ++number) {
        const quill::Orientation orientation = quill::OrientationOfNumber(number);
        const QImage turned = TransformedPicture(stored, *AutoRotateCode(orientation, true));
        EXPECT_EQ(turned, OrientedPicture(stored, orientation)) << "orientation " << number;
    }
}

class ViewerTest : public gui::CommandFixture {
protected:
    // Writes photos a.jpg, b.jpg, ... (in grid order) and loads their folder.
    void LoadPhotos(int count, int width = 64, int height = 48, int orientation = 0) {
        for (int i = 0; i < count; ++i) {
            const std::string name = std::string(1, char('a' + i)) + ".jpg";
            quilltest::WriteBytes(dir.file(name), gui::Photo(width, height, orientation, unsigned(i + 1)));
            originals[name] = quilltest::ReadBytes(dir.file(name));
        }
        ASSERT_TRUE(Load(dir.path()));
    }

    TViewer* Viewer() { return form->Viewer(); }

    // The viewer is up, showing `index`, its picture decoded.
    bool Showing(int index) {
        return QTest::qWaitFor(
            [&] {
                return Viewer() && Viewer()->isVisible() && Viewer()->Index() == index &&
                       !Viewer()->StoredPicture().isNull();
            },
            10000);
    }

    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Viewer(), Qt::Key(key), mods);
    }

    // Waits for the end of the transform batch a key starts in the viewer.
    void TurnWith(int key, Qt::KeyboardModifiers mods) {
        QSignalSpy finished(form.get(), &TFormQuill::TransformFinished);
        Key(key, mods);
        ASSERT_TRUE(finished.count() > 0 || finished.wait(30000));
    }

    quilltest::Pixels Pixels(const std::string& name) {
        return quilltest::Decode(quilltest::ReadBytes(dir.file(name)));
    }

    std::map<std::string, quilltest::Bytes> originals;
};

TEST_F(ViewerTest, OpensFromTheGridAndEscapeReturnsToIt) {
    LoadPhotos(3);
    const std::vector<std::function<void()>> ways{
        [&] { QTest::keyClick(form->DrawGrid, Qt::Key_Space); },
        [&] { QTest::keyClick(form->DrawGrid, Qt::Key_Return); },
        [&] { QTest::mouseDClick(form->DrawGrid->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(1, 0)); },
    };
    for (size_t way = 0; way < ways.size(); ++way) {
        SCOPED_TRACE(way);
        Click(1, 0);
        form->DrawGrid->setFocus();
        ways[way]();
        ASSERT_TRUE(Showing(1));
        EXPECT_EQ(Viewer()->windowTitle(), "b.jpg - " + QGuiApplication::applicationDisplayName());
        EXPECT_TRUE(QTest::qWaitForWindowActive(Viewer()));
        const QString status = Viewer()->StatusLine();
        for (const char* part : {"b.jpg", "64 x 48", "no orientation", "2 of 3"})
            EXPECT_TRUE(status.contains(QString::fromUtf8(part))) << status.toStdString();

        QTest::keyClick(Viewer(), Qt::Key_Escape);
        EXPECT_FALSE(Viewer()->isVisible());
        EXPECT_EQ(Viewer()->Decoded(), 0u);
        ASSERT_TRUE(WaitActive());
        EXPECT_EQ(QApplication::focusWidget(), form->DrawGrid);
    }
    EXPECT_TRUE(dialogs->Requests().empty());
}

TEST_F(ViewerTest, OpensOnTheClickedPhotoAloneAndNotOnAnEmptyCell) {
    LoadPhotos(3);
    Click(0, 0);
    Click(2, 0, Qt::ControlModifier);
    form->ActionViewer->trigger();
    ASSERT_TRUE(Showing(0));
    // A transform in the viewer must not reach the other selected photo.
    EXPECT_EQ(form->SelectionCount(), 1);
    QTest::keyClick(Viewer(), Qt::Key_Escape);

    Click(4, 0);
    QTest::mouseDClick(form->DrawGrid->viewport(), Qt::LeftButton, Qt::NoModifier, Centre(4, 0));
    EXPECT_FALSE(Viewer()->isVisible());
}

TEST_F(ViewerTest, KeysMoveInGridOrderAndTheSelectionFollows) {
    LoadPhotos(7);  // two rows of five
    Click(2, 0);
    form->ActionViewer->trigger();
    ASSERT_TRUE(Showing(2));
    const struct {
        int key;
        int index;
    } moves[] = {{Qt::Key_Right, 3},  {Qt::Key_PageDown, 4}, {Qt::Key_Right, 5}, {Qt::Key_Left, 4},
                 {Qt::Key_PageUp, 3}, {Qt::Key_End, 6},      {Qt::Key_Right, 6}, {Qt::Key_Home, 0},
                 {Qt::Key_Left, 0},   {Qt::Key_PageDown, 1}};
    for (const auto& move : moves) {
        Key(move.key);
        ASSERT_TRUE(Showing(move.index)) << "key " << move.key;
        EXPECT_EQ(form->SelectedIndex(), move.index);
        EXPECT_EQ(form->SelectionCount(), 1);
        EXPECT_EQ(form->DrawGrid->Col() + form->DrawGrid->Row() * 5, move.index);
        EXPECT_EQ(Driver().ChosenFile(), Driver().Photos().At(size_t(move.index)).Path);
        EXPECT_TRUE(Viewer()->StatusLine().contains(QStringLiteral("%1 of 7").arg(move.index + 1)));
    }
    // The neighbours are decoded ahead, and nothing further is kept.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Viewer()->Decoded() == 3; }, 10000));
    Key(Qt::Key_End);
    ASSERT_TRUE(Showing(6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Viewer()->Decoded() == 2; }, 10000));

    // Keys faster than the decodes: the viewer ends on the last photo asked for.
    for (const int key : {Qt::Key_Home, Qt::Key_Right, Qt::Key_End, Qt::Key_Left, Qt::Key_Left}) Key(key);
    ASSERT_TRUE(Showing(4));
    EXPECT_EQ(form->SelectedIndex(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Viewer()->Decoded() == 3; }, 10000));
}

TEST_F(ViewerTest, TurnsThePhotoThroughTheWindowsBatchAndShowsItAnew) {
    LoadPhotos(2);
    Click(0, 0);
    form->ActionViewer->trigger();
    ASSERT_TRUE(Showing(0));
    ASSERT_EQ(Viewer()->StoredPicture().size(), QSize(64, 48));

    TurnWith(Qt::Key_R, Qt::ControlModifier);
    const quilltest::Pixels turned = Pixels("a.jpg");
    EXPECT_EQ(turned.width, 48);
    EXPECT_EQ(turned.height, 64);
    EXPECT_EQ(quilltest::ReadBytes(dir.file("b.jpg")), originals["b.jpg"]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Viewer()->StoredPicture().size() == QSize(48, 64); }, 10000));
    EXPECT_TRUE(Viewer()->isActiveWindow());

    // Every transform key reaches the photo shown.
    TurnWith(Qt::Key_L, Qt::ControlModifier);
    TurnWith(Qt::Key_U, Qt::ControlModifier);
    TurnWith(Qt::Key_H, Qt::ControlModifier);
    TurnWith(Qt::Key_V, Qt::ControlModifier);
    // Right, left, 180°, then both flips: back to the stored pixels.
    EXPECT_EQ(Pixels("a.jpg"), quilltest::Decode(originals["a.jpg"]));
    EXPECT_EQ(quilltest::ReadBytes(dir.file("b.jpg")), originals["b.jpg"]);
}

TEST_F(ViewerTest, ResetOrientationThroughTheExifDialogUpdatesTheViewer) {
    LoadPhotos(1, 64, 48, 6);
    Click(0, 0);
    form->ActionViewer->trigger();
    ASSERT_TRUE(Showing(0));
    EXPECT_TRUE(Viewer()->StatusLine().contains(QStringLiteral("stored turned left (orientation 6)")));

    bool reset = false;
    std::function<void()> fix = [&] {
        auto* dialog = qobject_cast<TFormExif*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, fix);
            return;
        }
        dialog->btnFixExif->click();
        reset = true;
        dialog->accept();
    };
    QTimer::singleShot(0, fix);
    Key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(reset);
    EXPECT_EQ(GetImageOrientation(Q(dir.file("a.jpg"))), quill::Orientation::Normal);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Viewer()->StatusLine().contains(QStringLiteral("stored upright")); }, 10000))
        << Viewer()->StatusLine().toStdString();
}

TEST_F(ViewerTest, TogglesTheOrientationAsViewersShowIt) {
    LoadPhotos(1, 64, 48, 6);
    Click(0, 0);
    form->ActionViewer->trigger();
    ASSERT_TRUE(Showing(0));
    EXPECT_EQ(Viewer()->ShownPicture().size(), QSize(64, 48));  // as stored
    Key(Qt::Key_O);
    EXPECT_TRUE(Viewer()->Oriented());
    EXPECT_EQ(Viewer()->ShownPicture(),
              OrientedPicture(Viewer()->StoredPicture(), quill::Orientation::RotateRight));
    Key(Qt::Key_O);
    EXPECT_EQ(Viewer()->ShownPicture().size(), QSize(64, 48));
    // The photo itself is never touched by viewing it.
    EXPECT_EQ(quilltest::ReadBytes(dir.file("a.jpg")), originals["a.jpg"]);
}

TEST_F(ViewerTest, DecodesForTheWindowAndAtFullSizeOnlyWhenZoomed) {
    LoadPhotos(2, 1600, 1200);
    Click(0, 0);
    form->ActionViewer->trigger();
    ASSERT_TRUE(Showing(0));
    Viewer()->resize(420, 360);
    const QSize fitted = QSize(1600, 1200).scaled(Viewer()->size(), Qt::KeepAspectRatio);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Viewer()->StoredPicture().width() < 1600 / 2; }, 10000));
    // A DCT scale that still covers the window: no detail is lost.
    EXPECT_GE(Viewer()->StoredPicture().width(), fitted.width() - 60);

    Key(Qt::Key_1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Viewer()->StoredPicture().width() == 1600; }, 10000));
    const QPointF centred = Viewer()->Pan();
    EXPECT_GT(centred.x(), 0);
    QWheelEvent down(QPointF(50, 50), Viewer()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Viewer(), &down);
    EXPECT_GT(Viewer()->Pan().y(), centred.y());
    QTest::mousePress(Viewer(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QMouseEvent drag(QEvent::MouseMove, QPointF(140, 100), Viewer()->mapToGlobal(QPointF(140, 100)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Viewer(), &drag);
    QTest::mouseRelease(Viewer(), Qt::LeftButton, Qt::NoModifier, QPoint(140, 100));
    EXPECT_LT(Viewer()->Pan().x(), centred.x());

    Key(Qt::Key_0);
    EXPECT_FALSE(Viewer()->FullSize());
    // Moving on drops the full-size picture for one fitted to the window.
    Key(Qt::Key_Right);
    ASSERT_TRUE(Showing(1));
    EXPECT_LT(Viewer()->StoredPicture().width(), 1600);
}

// A photo that cannot be decoded any more shows why, not a black picture.
TEST_F(ViewerTest, APhotoThatCannotBeDecodedSaysWhy) {
    LoadPhotos(2, 64, 48);
    quilltest::Bytes cut = originals["b.jpg"];
    cut.resize(30);  // broken after the load, inside its header
    quilltest::WriteBytes(dir.file("b.jpg"), cut);
    Click(0, 0);
    form->ActionViewer->trigger();
    ASSERT_TRUE(Showing(0));
    EXPECT_EQ(Viewer()->FailureText(), QString());
    QSignalSpy shown(Viewer(), &TViewer::PictureShown);
    Key(Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Viewer()->FailureText().isEmpty(); }, 10000));
    EXPECT_EQ(Viewer()->Index(), 1);
    EXPECT_EQ(Viewer()->FailureText(),
              QStringLiteral("Unable to show \"b.jpg\": the photo is damaged: its image data ends early"));
    // Drawn where the picture would be: not all black.
    const QImage screen = Viewer()->grab().toImage();
    bool drawn = false;
    for (int y = 0; y < screen.height() * 3 / 4 && !drawn; ++y)
        for (int x = 0; x < screen.width() && !drawn; ++x)
            drawn = QColor(screen.pixel(x, y)) != QColor(Qt::black);
    EXPECT_TRUE(drawn);
    // Back on a good photo, the picture replaces the message.
    Key(Qt::Key_Left);
    ASSERT_TRUE(Showing(0));
    EXPECT_EQ(Viewer()->FailureText(), QString());
}

// ---------------------------------------------------------------- preview

class PreviewTest : public ViewerTest {
protected:
    TAutoRotatePreview* OpenPreview() {
        form->tbAuto->click();
        auto* preview = form->findChild<TAutoRotatePreview*>();
        if (preview && !preview->ThumbnailsDone()) {
            QSignalSpy ready(preview, &TAutoRotatePreview::ThumbnailsReady);
            EXPECT_TRUE(ready.wait(10000));
        }
        return preview;
    }
    QStringList Listed(TAutoRotatePreview* preview) {
        QStringList names;
        for (int i = 0; i < preview->List->topLevelItemCount(); ++i)
            names.append(preview->List->topLevelItem(i)->text(0));
        return names;
    }
};

TEST_F(PreviewTest, ListsThePhotosToTurnAndTurnsOnlyTheTickedOnes) {
    quilltest::WriteBytes(dir.file("upright.jpg"), gui::Photo(64, 48, 1, 9));
    LoadPhotos(3, 64, 48, 6);
    TAutoRotatePreview* preview = OpenPreview();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(Listed(preview), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    QTreeWidgetItem* first = preview->List->topLevelItem(0);
    EXPECT_EQ(first->checkState(0), Qt::Checked);
    EXPECT_EQ(first->text(3), QStringLiteral("stored turned left (orientation 6)\nwill be turned right"));
    const QSize stored = first->icon(1).availableSizes().value(0);
    const QSize turned = first->icon(2).availableSizes().value(0);
    EXPECT_EQ(turned, stored.transposed());
    EXPECT_GT(stored.width(), stored.height());
    // The confirmation's text heads the list: the person is asked once.
    EXPECT_TRUE(dialogs->Requests().empty());

    preview->List->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    QSignalSpy finished(form.get(), &TFormQuill::TransformFinished);
    preview->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(GetImageOrientation(Q(dir.file("a.jpg"))), quill::Orientation::Normal);
    EXPECT_EQ(GetImageOrientation(Q(dir.file("c.jpg"))), quill::Orientation::Normal);
    EXPECT_EQ(quilltest::ReadBytes(dir.file("b.jpg")), originals["b.jpg"]);
}

// At its default size every column is in view, without scrolling
// sideways, with room for eight rows; the count above follows the ticks.
TEST_F(PreviewTest, ShowsEveryColumnAndEightRowsAndCountsTheTicks) {
    const std::vector<std::string> names = {"a-photo-with-a-rather-long-name-from-a-camera-0001.jpg",
                                            "b.jpg",
                                            "c.jpg",
                                            "d.jpg",
                                            "e.jpg",
                                            "f.jpg",
                                            "g.jpg",
                                            "h.jpg",
                                            "i.jpg",
                                            "j.jpg"};
    unsigned seed = 1;
    for (const std::string& name : names)
        quilltest::WriteBytes(dir.file(name), gui::Photo(64, 48, 6, seed++));
    ASSERT_TRUE(Load(dir.path()));
    for (const char* language : {"", "deutsch.lng"}) {
        SCOPED_TRACE(language);
        form->Language->setLanguageFile(*language ? Q(quilltest::SourceDir() + "/lang/" + language)
                                                  : QString());
        TAutoRotatePreview* preview = OpenPreview();
        ASSERT_TRUE(preview);
        QTreeWidget* list = preview->List;
        QApplication::processEvents();
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        const int viewport = list->viewport()->width();
        for (int column = 0; column < list->columnCount(); ++column) {
            const int right =
                list->header()->sectionViewportPosition(column) + list->header()->sectionSize(column);
            EXPECT_LE(right, viewport) << "column " << column;
            EXPECT_GT(list->header()->sectionSize(column), 0) << "column " << column;
        }
        // The texts of the last column are not cut.
        const QFontMetrics metrics(list->font());
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            for (const QString& line :
                 list->topLevelItem(i)->text(TAutoRotatePreview::kOrientation).split('\n'))
                EXPECT_LE(metrics.horizontalAdvance(line),
                          list->header()->sectionSize(TAutoRotatePreview::kOrientation));
        const QRect eighth = list->visualItemRect(list->topLevelItem(7));
        EXPECT_TRUE(list->viewport()->rect().contains(eighth)) << "row 8 is in view";

        const auto question = [&](int count) {
            return AutoRotateConfirmation(*form->Language, form->windowTitle(), count).text;
        };
        EXPECT_EQ(preview->Question(), question(10));
        list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        list->topLevelItem(4)->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(preview->Question(), question(8));
        auto* ok = preview->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_TRUE(ok->isEnabled());
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(preview->Question(), question(0));
        EXPECT_FALSE(ok->isEnabled()) << "nothing ticked: only Cancel";
        preview->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A turn that trims edge pixels is marked with their number; the tick is
// the answer, and no crop question follows OK.
TEST_F(PreviewTest, TrimmedPhotosAreMarkedAndTheTickIsTheAnswer) {
    // 4:2:0 blocks are 16 x 16: 70 columns lose 6 when turned left (orientation 8).
    quilltest::JpegShape odd;
    odd.width = 70;
    odd.height = 48;
    odd.seed = 3;
    quilltest::ExifFields exif;
    exif.orientation = 8;
    const quilltest::Bytes trimmed =
        quilltest::InsertAfterSoi(quilltest::MakeJpeg(odd), {quilltest::MakeExifSegment(exif)});
    quilltest::WriteBytes(dir.file("odd1.jpg"), trimmed);
    quilltest::WriteBytes(dir.file("odd2.jpg"), trimmed);
    LoadPhotos(1, 64, 48, 6);  // a.jpg: whole blocks
    TAutoRotatePreview* preview = OpenPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(Listed(preview), (QStringList{"a.jpg", "odd1.jpg", "odd2.jpg"}));
    const auto what = [&](int row) {
        return preview->List->topLevelItem(row)->text(TAutoRotatePreview::kOrientation);
    };
    EXPECT_FALSE(what(0).contains(QStringLiteral("loses")));
    EXPECT_EQ(
        what(1),
        QStringLiteral(
            "stored turned right (orientation 8)\nwill be turned left\n\u26A0 loses 6 pixels at an edge"));
    EXPECT_FALSE(preview->List->topLevelItem(1)->toolTip(TAutoRotatePreview::kOrientation).isEmpty());

    form->pmiDisplayCrop->setChecked(true);
    preview->List->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    QSignalSpy finished(form.get(), &TFormQuill::TransformFinished);
    preview->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(dialogs->Requests().empty()) << "no crop question after OK";
    EXPECT_EQ(GetImageOrientation(Q(dir.file("odd1.jpg"))), quill::Orientation::Normal);
    EXPECT_EQ(Pixels("odd1.jpg").height, 64) << "turned, its partial blocks trimmed";
    EXPECT_EQ(quilltest::ReadBytes(dir.file("odd2.jpg")), trimmed) << "unticked: left as it was";
}

// One wording of orientation: the viewer, the preview and the command
// line's --dry-run and --verbose tell the same photo in the same words, in
// each language: how the camera stored it, and what the turn does.
TEST_F(PreviewTest, OneWordingOfOrientationEverywhere) {
    LoadPhotos(1, 64, 48, 6);
    struct Case {
        const char* language;
        QString stored, turn, turned;
    };
    const Case cases[] = {
        {"", "stored turned left (orientation 6)", "would turn right", "turned right"},
        {"deutsch.lng", QString::fromUtf8("nach links gedreht gespeichert (Ausrichtung 6)"),
         QString::fromUtf8("würde: nach rechts drehen"), QString::fromUtf8("nach rechts gedreht")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const std::string file = *c.language ? quilltest::SourceDir() + "/lang/" + c.language : std::string();
        form->Language->setLanguageFile(Q(file));

        Click(0, 0);
        form->ActionViewer->trigger();
        ASSERT_TRUE(Showing(0));
        EXPECT_TRUE(Viewer()->StatusLine().contains(c.stored)) << Viewer()->StatusLine().toStdString();
        Key(Qt::Key_Escape);

        TAutoRotatePreview* preview = OpenPreview();
        ASSERT_TRUE(preview);
        const QStringList what =
            preview->List->topLevelItem(0)->text(TAutoRotatePreview::kOrientation).split('\n');
        EXPECT_EQ(what.value(0), c.stored);
        EXPECT_TRUE(what.value(1).contains(c.turned)) << what.value(1).toStdString();
        preview->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        quilltest::TempDir config, photos;
        std::filesystem::create_directories(config.file("Harnwick"));
        std::ofstream(config.file("Harnwick/Quillon.conf")) << "[Main]\nLanguage=" << file << "\n";
        quilltest::WriteBytes(photos.file("a.jpg"), originals["a.jpg"]);
        const std::vector<std::string> env = {
            "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_CONFIG_HOME=" + config.path()};
        const std::string quill = quilltest::BinaryDir() + "/quill";
        const quilltest::RunResult dry = quilltest::Run({quill, "-auto", "--dry-run", photos.path()}, env);
        const QString shown = Q(photos.file("a.jpg"));
        EXPECT_EQ(QString::fromStdString(dry.out), shown + ": " + c.stored + ", " + c.turn + "\n");
        const quilltest::RunResult verbose =
            quilltest::Run({quill, "-auto", "--verbose", photos.path()}, env);
        EXPECT_EQ(QString::fromStdString(verbose.out), shown + ": " + c.stored + ", " + c.turned + "\n");
    }
}

TEST_F(PreviewTest, CancelTurnsNone) {
    LoadPhotos(2, 64, 48, 8);
    TAutoRotatePreview* preview = OpenPreview();
    ASSERT_TRUE(preview);
    preview->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    QTest::qWait(50);
    EXPECT_TRUE(form->Commands().Batches().empty());
    for (const char* name : {"a.jpg", "b.jpg"})
        EXPECT_EQ(quilltest::ReadBytes(dir.file(name)), originals[name]) << name;
}

}  // namespace

namespace {

// Under a real X server (e2e_viewer.sh): real window activation and painting.
class EndToEnd : public ViewerTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("QUILL_E2E_DIR").isEmpty()) GTEST_SKIP() << "run by e2e_viewer.sh";
        ViewerTest::SetUp();
    }
};

TEST_F(EndToEnd, ViewerOpensMovesTurnsAndReturns) {
    LoadPhotos(3, 640, 480);
    Click(0, 0);
    form->DrawGrid->setFocus();
    QTest::keyClick(form->DrawGrid, Qt::Key_Space);
    ASSERT_TRUE(Showing(0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Viewer()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(Viewer()));
    // The picture is on screen: the middle of the window is not the black background.
    const QImage screen = Viewer()->grab().toImage();
    EXPECT_NE(QColor(screen.pixel(screen.width() / 2, screen.height() / 3)), QColor(Qt::black));

    Key(Qt::Key_Right);
    ASSERT_TRUE(Showing(1));
    EXPECT_EQ(form->SelectedIndex(), 1);
    TurnWith(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(Pixels("b.jpg").width, 480);
    EXPECT_EQ(quilltest::ReadBytes(dir.file("a.jpg")), originals["a.jpg"]);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Viewer()->StoredPicture().height() > Viewer()->StoredPicture().width(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowActive(Viewer()));

    Key(Qt::Key_Escape);
    ASSERT_TRUE(WaitActive());
    EXPECT_FALSE(Viewer()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form->DrawGrid; }, 2000));
}

}  // namespace
