// The viewer's appearance against a bare TurboJPEG decode at the screen's
// size, photo by photo.
//
//   quill_bench_viewer WIDTHxHEIGHT FILE...
//
// For each photo (its folder loaded into the main window once): the bare
// decode reads the file and decodes it with TurboJPEG at the smallest DCT
// scale whose picture covers the photo fitted into WIDTH x HEIGHT; the
// viewer, opened cold on the photo in a WIDTH x HEIGHT window, is timed from
// the call until its picture has been painted. Prints the medians, their
// ratio (the goal: at most 2) and the longest time the window thread did not
// reach its event loop while the viewer worked (the goal: at most 50 ms).

#include <turbojpeg.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "main.h"
#include "viewer.h"

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds for reading and decoding one photo as a bare TurboJPEG call would.
double BareDecodeMs(const QString& path, QSize screen) {
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray bytes = file.readAll();
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (tjDecompressHeader3(handle, data, (unsigned long)bytes.size(), &width, &height, &subsampling,
                            &colourspace) != 0) {
        tjDestroy(handle);
        return -1;
    }
    const QSize fitted = QSize(width, height).scaled(screen, Qt::KeepAspectRatio);
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        if (TJSCALED(width, f) >= fitted.width() && TJSCALED(height, f) >= fitted.height() &&
            f.num * best.denom < best.num * f.denom)
            best = f;
    }
    const int w = TJSCALED(width, best), h = TJSCALED(height, best);
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
    const int result = tjDecompress2(handle, data, (unsigned long)bytes.size(), pixels.data(), w, 0, h,
                                     TJPF_BGRA, TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
    tjDestroy(handle);
    return result == 0 ? clock.nsecsElapsed() / 1e6 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int screenWidth = 0, screenHeight = 0;
    if (argc < 3 || std::sscanf(argv[1], "%dx%d", &screenWidth, &screenHeight) != 2 || screenWidth < 1 ||
        screenHeight < 1) {
        std::fprintf(stderr, "usage: %s WIDTHxHEIGHT FILE...\n", argv[0]);
        return 2;
    }
    const QSize screen(screenWidth, screenHeight);
    QStringList files;
    for (int i = 2; i < argc; ++i) files << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();

    TFormQuill form;
    form.resize(screen);
    form.show();
    QSignalSpy loaded(&form, &TFormQuill::LoadFinished);
    form.LoadFolder(QFileInfo(files.first()).absolutePath());
    if (loaded.count() == 0 && !loaded.wait(600000)) {
        std::fprintf(stderr, "the folder did not load\n");
        return 1;
    }

    // The longest gap between two turns of the event loop while the viewer works.
    qint64 longestStall = 0;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longestStall = std::max(longestStall, sinceTick.restart()); });

    std::vector<double> bare, viewer;
    for (const QString& file : files) {
        const int index = int(form.Images().IndexOf(file));
        if (index < 0) continue;
        const double bareMs = BareDecodeMs(file, screen);
        if (bareMs < 0) continue;

        form.ActionViewer->setEnabled(true);
        TViewer* shown = form.Viewer();
        if (shown) {
            // Let the decodes ahead of the last photo end: this one starts cold.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        tick.start();
        if (!shown) {
            bool canSelect = true;
            const QPoint cell = form.DrawGrid->CellOfIndex(size_t(index));
            form.DrawGridSelectCell(cell.x(), cell.y(), canSelect);
            form.ActionViewerExecute();
            shown = form.Viewer();
        } else {
            shown->ShowPhoto(index);
        }
        shown->resize(screen);
        QSignalSpy painted(shown, &TViewer::PictureShown);
        while (shown->StoredPicture().isNull() || shown->Path() != file) {
            if (!painted.wait(10000)) break;
        }
        const double viewerMs = clock.nsecsElapsed() / 1e6;
        tick.stop();
        // Each opening is a walk of one photo for the viewer's own watch.
        shown->ReturnToGrid();
        bare.push_back(bareMs);
        viewer.push_back(viewerMs);
        std::printf("%s  bare %.1f ms  viewer %.1f ms\n", qPrintable(QFileInfo(file).fileName()), bareMs,
                    viewerMs);
    }
    // The walk: the viewer opened on the first photo, then Right pressed as
    // soon as each picture is on screen, as a person leafing through. The
    // viewer's own watch writes the longest stall when it returns to the grid.
    if (TViewer* shown = form.Viewer()) {
        shown->ShowPhoto(0);
        QElapsedTimer walk;
        walk.start();
        int steps = 0;
        for (size_t i = 1; i < form.Images().Count(); ++i, ++steps) {
            QSignalSpy painted(shown, &TViewer::PictureShown);
            QTest::keyClick(shown, Qt::Key_Right);
            const QString next = form.Images().At(i).Path;
            while (shown->StoredPicture().isNull() || shown->Path() != next)
                if (!painted.wait(10000)) break;
        }
        shown->ReturnToGrid();
        std::printf("walk of %d photos in %.0f ms\n", steps, walk.nsecsElapsed() / 1e6);
    }
    const double b = Median(bare), v = Median(viewer);
    std::printf("photos %zu  screen %dx%d\n", bare.size(), screenWidth, screenHeight);
    std::printf("median bare decode %.1f ms, viewer %.1f ms, ratio %.2f (goal <= 2)\n", b, v,
                b > 0 ? v / b : 0);
    std::printf("longest stall of the window thread %lld ms (goal <= 50)\n", (long long)longestStall);
    return 0;
}
