// The progress window, the questions asked from other threads, the
// instance markers, the dark style and the start without a display.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "app_wait.h"
#include "display_probe.h"
#include "instance_markers.h"
#include "test_gui_support.h"
#include "user_dialogs_gui.h"
#include "window_mode.h"

namespace {

using gui::Q;

// Each test gets a shown 600 by 400 owner at (100, 100) and a progress window over it whose label,
// button caption and range of 0 to 10 are already set, so the tests only press keys, click and
// count steps.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner.setGeometry(100, 100, 600, 400);
        owner.show();
        progress = std::make_unique<TProgressWindow>(&owner);
        progress->SetLabelText(QStringLiteral("Creating thumbnails, please wait..."));
        progress->SetButtonCaption(QStringLiteral("Cancel"));
        progress->SetProgressBounds(0, 10);
    }
    void TearDown() override {
        // The progress window is destroyed first, then the posted deferred deletes are sent, so a
        // form it schedules for deletion is gone within this test rather than in the next one.
        progress.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Tests reach the dialog's own widgets (button, label, bar) through this to check what the
    // person sees.
    TfrmWait* Form() const { return progress->Form(); }

    // Declared before `progress`, so it is destroyed after the window that sits over it.
    QWidget owner;
    std::unique_ptr<TProgressWindow> progress;
};

// The first Escape sets the cancel wish and disables the button. A second Escape changes nothing,
// and the window stays up either way.
TEST_F(ProgressTest, EscapeAsksToCancelOnceAndKeepsTheWindow) {
    ASSERT_TRUE(Form()->isVisible());
    EXPECT_FALSE(progress->WantCancel());
    QTest::keyClick(Form(), Qt::Key_Escape);
    EXPECT_TRUE(progress->WantCancel());
    EXPECT_TRUE(Form()->Cancel());
    EXPECT_FALSE(Form()->btnCancel->isEnabled());
    EXPECT_TRUE(Form()->isVisible());
    QTest::keyClick(Form(), Qt::Key_Escape);
    EXPECT_TRUE(Form()->isVisible());
    EXPECT_TRUE(progress->WantCancel());
}

TEST_F(ProgressTest, CancelButtonDisablesItself) {
    QTest::mouseClick(Form()->btnCancel, Qt::LeftButton);
    EXPECT_TRUE(progress->WantCancel());
    EXPECT_FALSE(Form()->btnCancel->isEnabled());
}

// Neither Alt+F4 nor a direct close() hides the window. close() returns false because the close is
// refused, no cancel is requested, and the title bar carries no close button.
TEST_F(ProgressTest, TheWindowCannotBeClosedByThePerson) {
    QTest::keyClick(Form(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(Form()->isVisible());
    EXPECT_FALSE(Form()->close());  // the window manager's close (Alt+F4 there)
    EXPECT_TRUE(Form()->isVisible());
    EXPECT_FALSE(progress->WantCancel());
    EXPECT_FALSE(Form()->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(ProgressTest, ShowsTextsAndCountsSteps) {
    EXPECT_EQ(Form()->lblInfo->text(), QStringLiteral("Creating thumbnails, please wait..."));
    EXPECT_EQ(Form()->btnCancel->text(), QStringLiteral("Cancel"));
    // Two steps of one from zero leave the bar at 2 of its maximum 10.
    progress->SetProgressBy(1);
    progress->SetProgressBy(1);
    EXPECT_EQ(Form()->ProgressBar->value(), 2);
    EXPECT_EQ(Form()->ProgressBar->maximum(), 10);
    progress->SetCaptionText(QStringLiteral("Working"));
    EXPECT_EQ(Form()->windowTitle(), QStringLiteral("Working"));
    // An empty range is a bar with nothing done, not a busy indicator.
    progress->SetProgressBounds(0, 0);
    // A QProgressBar whose minimum equals its maximum shows a busy indicator, so the check asks
    // for a maximum above the minimum.
    EXPECT_GT(Form()->ProgressBar->maximum(), Form()->ProgressBar->minimum());
}

// Expected position, ignoring decorations: with the owner's frame at (-500, -300) sized 600 by 400
// and a 300 by 100 dialog, x = -500 + 300 - 150 = -350 and y = -300 + 200 - 50 = -150, negative
// values included.
TEST_F(ProgressTest, CentredOverItsOwnerEvenOffScreen) {
    owner.move(-500, -300);
    // The window is made after the move and nothing moves it again, so its position is checked as
    // it stands after construction.
    TProgressWindow other(&owner);
    const QRect area = owner.frameGeometry();
    const QSize size = other.Form()->frameGeometry().size();
    EXPECT_EQ(other.Form()->pos(), QPoint(area.left() + area.width() / 2 - size.width() / 2,
                                          area.top() + area.height() / 2 - size.height() / 2));
}

// Destroy hides the form at once and drops the earlier cancel wish, but deletion is deferred: the
// QPointer turns null only once the DeferredDelete events are sent.
TEST_F(ProgressTest, AfterDestroyNothingAsksToCancel) {
    QTest::keyClick(Form(), Qt::Key_Escape);
    QPointer<TfrmWait> form = Form();
    progress->Destroy();
    EXPECT_FALSE(progress->WantCancel());
    EXPECT_FALSE(form->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

// Questions from a pool thread are asked on the user-interface thread.
TEST(WindowDialogs, PoolThreadQuestionIsAnsweredInAMessageBox) {
    const std::shared_ptr<Dialogs> dialogs = MakeWindowDialogs();
    DialogRequest request;
    request.text = QStringLiteral("Image \"<b>x</b>.jpg\" is read-only. Do you want to rotate it anyway?");
    request.caption = QStringLiteral("Quillon");
    request.buttons = DialogButtons::YesNo;
    request.icon = DialogIcon::Question;
    request.defaultResult = DialogResult::No;
    request.suppressText = QStringLiteral("Do not show this message again");

    QString seenText, seenCaption;
    bool seenDefaultNo = false;
    QTimer answerer;
    // Every 20 ms on the main thread this looks for the modal box and returns early until it
    // exists. It then records the box's text, title and default button, ticks the suppress check
    // box and clicks Yes.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seenText = box->text();
        seenCaption = box->windowTitle();
        seenDefaultNo = box->defaultButton() == box->button(QMessageBox::No);
        box->checkBox()->setChecked(true);
        box->button(QMessageBox::Yes)->click();
    });
    answerer.start(20);
    DialogAnswer answer;
    // `done` is atomic because the asker thread writes it while the main loop polls it. `answer`
    // is read only after join, which orders the two threads.
    std::atomic<bool> done{false};
    std::thread asker([&] {
        answer = dialogs->Ask(request, nullptr);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    asker.join();
    EXPECT_EQ(answer.result, DialogResult::Yes);
    EXPECT_TRUE(answer.suppress);
    EXPECT_EQ(seenText, request.text);
    EXPECT_EQ(seenCaption, request.caption);
    EXPECT_TRUE(seenDefaultNo);
}

// The markers are files held with flock; on Windows the window holds named
// mutexes instead, which the platform layer's own tests check.
#ifndef _WIN32
bool ExclusivelyLockable(const QString& path) {
    // Tries a non-blocking exclusive flock on a read-only descriptor. Success means no descriptor
    // holds any lock on the file, and closing the descriptor releases the probe's lock at once. A
    // missing file gives false.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

// Both objects in one process hold both markers, so the locks are shared. While they live an
// exclusive probe fails, and after the scope both are released and the probe succeeds on files
// that still exist.
TEST(InstanceMarkers, HeldSharedSoThatASecondInstanceStarts) {
    const QString name = QStringLiteral("QuillTestMarker");
    const QString user = InstanceMarkers::UserMarkerPath(name),
                  machine = InstanceMarkers::MachineMarkerPath(name);
    EXPECT_TRUE(user.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    {
        InstanceMarkers first, second;
        first.Create(name);
        second.Create(name);
        EXPECT_TRUE(first.HoldsUserMarker() && first.HoldsMachineMarker());
        EXPECT_TRUE(second.HoldsUserMarker() && second.HoldsMachineMarker());
        // Another program can tell that the window mode runs.
        EXPECT_FALSE(ExclusivelyLockable(user));
        EXPECT_FALSE(ExclusivelyLockable(machine));
    }
    EXPECT_TRUE(ExclusivelyLockable(user));
    EXPECT_TRUE(ExclusivelyLockable(machine));
}

TEST(InstanceMarkers, ALinkInItsPlaceIsNotFollowed) {
    const QString name = QStringLiteral("QuillLinkedMarker");
    quilltest::TempDir dir;
    const std::string target = dir.file("target");
    // The link points at a file that does not exist. Create must refuse it, holding only the
    // machine marker and creating no target. The link lies outside the temporary folder, so the
    // test removes it itself.
    std::filesystem::create_symlink(target, InstanceMarkers::UserMarkerPath(name).toStdString());
    InstanceMarkers markers;
    markers.Create(name);
    EXPECT_FALSE(markers.HoldsUserMarker());
    EXPECT_TRUE(markers.HoldsMachineMarker());
    EXPECT_FALSE(std::filesystem::exists(target));
    std::filesystem::remove(InstanceMarkers::UserMarkerPath(name).toStdString());
}

// Without X11 or Wayland: Windows always has its desktop.
TEST(WindowMode, WithoutADisplayItSaysSoAndExitsWithOne) {
    // Both runs clear the Wayland and platform variables. The first empties DISPLAY; the second
    // names display :4711 and adds -openlastfolder. Each must exit with 1 and write exactly that
    // one line to stderr.
    const quilltest::RunResult run = quilltest::Run({quilltest::BinaryDir() + "/quill"},
                                                    {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "quill: cannot open a window: no display\n");
    const quilltest::RunResult gone =
        quilltest::Run({quilltest::BinaryDir() + "/quill", "-openlastfolder"},
                       {"DISPLAY=:4711", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.err, "quill: cannot open a window: no display\n");
}

TEST(WindowMode, DisplayCheckKnowsHeadlessPlatforms) {
    // Offscreen counts as a display, while xcb with display :4711 does not, unless the arguments
    // pick another platform with -platform.
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_TRUE(HaveWindowDisplay({QStringLiteral("quill")}));
    qputenv("QT_QPA_PLATFORM", "xcb");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":4711");
    EXPECT_FALSE(HaveWindowDisplay({QStringLiteral("quill")}));
    EXPECT_TRUE(
        HaveWindowDisplay({QStringLiteral("quill"), QStringLiteral("-platform"), QStringLiteral("minimal")}));
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", saved);
}

#endif

// An unknown style name fails and leaves no active name. The dark name switches to Fusion and a
// palette whose window colour has lightness below 128.
TEST(WindowMode, DarkStyleIsFusionWithADarkPalette) {
    const QString styleBefore = QApplication::style()->name();
    const QPalette paletteBefore = QApplication::palette();
    EXPECT_FALSE(TrySetStyle(QStringLiteral("No Such Style")));
    EXPECT_TRUE(ActiveStyleName().isEmpty());
    ASSERT_TRUE(TrySetStyle(QString::fromLatin1(kDarkStyleName)));
    EXPECT_EQ(ActiveStyleName(), QStringLiteral("Windows10 BlackPearl"));
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    {
        // Made and destroyed while the dark style is active, before the previous look is restored.
        TFormQuill form;  // its grid goes without the focus rectangle
        EXPECT_FALSE(form.DrawGrid->DrawFocusRect);
    }
    // Style, palette and the quillStyleName property are all reset, so later tests in this process
    // start with the look they had.
    QApplication::setStyle(styleBefore);
    QApplication::setPalette(paletteBefore);
    qApp->setProperty("quillStyleName", QVariant());
}

}  // namespace
