#pragma once
// Helpers of the window tests (whose QApplication comes with
// quill_test(... GUI)): folders of small JPEG files and a shown main window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "main.h"
#include "photo_list.h"
#include "settings.h"
#include "test_support.h"

namespace gui {

// A JPEG of the given size, optionally with an EXIF orientation.
inline quilltest::Bytes Photo(int width, int height, int orientation = 0, unsigned seed = 1) {
    quilltest::JpegShape shape;
    shape.width = width;
    shape.height = height;
    shape.seed = seed;
    const quilltest::Bytes jpeg = quilltest::MakeJpeg(shape);
    if (orientation == 0) return jpeg;
    quilltest::ExifFields exif;
    exif.orientation = orientation;
    return quilltest::InsertAfterSoi(jpeg, {quilltest::MakeExifSegment(exif)});
}

inline void WritePhotos(const quilltest::TempDir& dir, const std::vector<std::string>& names, int width = 64,
                        int height = 48) {
    unsigned seed = 1;
    for (const std::string& name : names)
        quilltest::WriteBytes(dir.file(name), Photo(width, height, 0, seed++));
}

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// A shown main window, closed and freed at the end of the test.
class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts as a first start: closing a window saves its settings.
        QFile::remove(SettingsStore::FilePath());
        form = std::make_unique<TFormQuill>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Window shortcuts work in the active window only.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override {
        form.reset();
        // Windows released with deleteLater go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // What the test does to the window.
    quilltest::GuiDriver Driver() const { return quilltest::GuiDriver(*form); }

    // Loads a folder and waits for its completion step.
    bool Load(const std::string& folder, int timeoutMs = 20000) {
        return Driver().Open(Q(folder), timeoutMs) && WaitActive();
    }

    // The progress window hands the activation back as it goes.
    bool WaitActive() {
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }, 2000);
    }

    // Logical (widget) coordinates of a cell's centre.
    QPoint Centre(int col, int row) const {
        const QRect cell = form->DrawGrid->CellRect(col, row);
        const double dpr = form->DrawGrid->DevicePixelRatio();
        return QPoint(int(cell.center().x() / dpr), int(cell.center().y() / dpr));
    }

    // Logical coordinates of a cell's empty corner, above its picture: a
    // press there draws a rectangle instead of dragging the photo.
    QPoint EmptyCorner(int col, int row) const {
        const QRect cell = form->DrawGrid->CellRect(col, row);
        const double dpr = form->DrawGrid->DevicePixelRatio();
        return QPoint(int(std::ceil((cell.left() + 2) / dpr)), int(std::ceil((cell.top() + 2) / dpr)));
    }

    QStringList GridNames() const { return Driver().Names(); }

    std::unique_ptr<TFormQuill> form;
};

// Runs this test program again under xvfb-run (a real X server), with only
// the tests of `filter`, which find QUILL_E2E_INNER set; expects them to pass.
inline void ExpectPassUnderXvfb(const std::string& filter) {
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const quilltest::RunResult r =
        quilltest::Run({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", self, "--gtest_filter=" + filter},
                       {"QUILL_E2E_INNER=1", "QT_QPA_PLATFORM=xcb"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// The progress windows that are on screen.
inline int VisibleProgressWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("TfrmWait") && w->isVisible()) ++count;
    return count;
}

}  // namespace gui
