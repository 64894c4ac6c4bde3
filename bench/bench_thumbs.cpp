// Builds the thumbnails of a set of photos on the batch runner's pool and
// reports the wall time, as the folder loader does it.
//
//   quill_bench_thumbs high|low THREADS SIZE [--dump DIR] FILE...
//
// SIZE is the thumbnail's long side; the cell is SIZE + 10 wide and 20 more
// high. With --dump the thumbnails are written to DIR as PNG for a look.

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch_runner.h"
#include "thumbnail_builder.h"

int main(int argc, char** argv) {
    if (argc < 5 || (std::strcmp(argv[1], "high") != 0 && std::strcmp(argv[1], "low") != 0)) {
        std::fprintf(stderr, "usage: %s high|low THREADS SIZE [--dump DIR] FILE...\n", argv[0]);
        return 2;
    }
    const bool highQuality = std::strcmp(argv[1], "high") == 0;
    const int threads = std::atoi(argv[2]);
    const int size = std::atoi(argv[3]);
    int first = 4;
    QString dumpDir;
    if (std::strcmp(argv[first], "--dump") == 0 && argc > first + 2) {
        dumpDir = QString::fromLocal8Bit(argv[first + 1]);
        QDir().mkpath(dumpDir);
        first += 2;
    }
    if (threads < 1 || size < 1) {
        std::fprintf(stderr, "THREADS and SIZE must be positive\n");
        return 2;
    }
    QStringList files;
    for (int i = first; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);

    const int colWidth = size + 10, rowHeight = colWidth + 20;
    std::atomic<int> built{0}, fromExif{0}, failed{0};
    QElapsedTimer timer;
    timer.start();
    quill::BatchRunner(nullptr, unsigned(threads)).Run(size_t(files.size()), [&](size_t i) {
        const QString& path = files[qsizetype(i)];
        ThumbnailTrace trace;
        const TThumbnailSettings cells{colWidth, rowHeight, highQuality, false};
        const std::optional<quill::CachedThumbnail> picture = BuildStoredPicture(path, cells, &trace);
        const auto thumb =
            picture && !picture->Unreadable() ? ThumbnailFromPicture(*picture, cells) : nullptr;
        if (!thumb) {
            ++failed;
            return;
        }
        ++built;
        if (trace.fromExifThumbnail) ++fromExif;
        if (!dumpDir.isEmpty())
            thumb->Image().save(dumpDir + "/" + QFileInfo(path).completeBaseName() + ".png");
    });
    const qint64 ms = timer.elapsed();
    std::printf("%s quality, %d threads: %d built (%d from the EXIF thumbnail), %d failed, %lld ms\n",
                highQuality ? "high" : "low", threads, built.load(), fromExif.load(), failed.load(),
                static_cast<long long>(ms));
    return failed.load() == 0 ? 0 : 1;
}
