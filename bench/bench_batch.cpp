// A transform batch in the main window, as the person starts one: the
// folder loaded, every photo chosen, Rotate Right. The window's own lines
// (quill.transform) give the batch's time and its longest stall.
//
//   quill_bench_batch FOLDER

#include <QApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <cstdio>

#include "main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    TFormQuill form;
    form.resize(1280, 900);
    form.show();
    QSignalSpy loaded(&form, &TFormQuill::LoadFinished);
    form.LoadFolder(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    if (loaded.count() == 0 && !loaded.wait(600000)) {
        std::fprintf(stderr, "the folder did not load\n");
        return 1;
    }
    form.SelectAll();
    QSignalSpy transformed(&form, &TFormQuill::TransformFinished);
    form.ActionRotate(form.ActionRotateRight);
    if (transformed.count() == 0 && !transformed.wait(600000)) {
        std::fprintf(stderr, "the batch did not end\n");
        return 1;
    }
    std::printf("%zu photos turned\n", form.Images().Count());
    return 0;
}
