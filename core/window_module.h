#pragma once
// The program's graphical parts live in modules of their own, loaded only
// when needed: the command line then starts without Qt's graphical
// libraries (a third of its start-up time per photo). The window module
// holds the window side; the thumbnail module makes the pictures of the
// desktop's thumbnail cache.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "user_dialogs.h"

// The modules' entry points (C names, resolved at run time).
extern "C" {
// Runs the window mode; returns the exit code.
using QuillRunWindowModeFn = int (*)(int argc, char** argv);
// Creates the application object if there is none and returns a new
// std::shared_ptr<Dialogs> of message boxes, owned by the caller.
using QuillMakeWindowDialogsFn = void* (*)(int* argc, char** argv);
// Make the desktop's cached pictures of a photo from its coming content, or
// from its content on disk (quill::imaging::StoreDesktopThumbnails and
// RefreshDesktopThumbnails); they never throw.
using QuillStoreDesktopThumbnailsFn = void (*)(const QString* photo, const uint8_t* bytes, size_t size,
                                               int64_t mtime);
using QuillRefreshDesktopThumbnailsFn = void (*)(const QString* photo);
}

class TWindowModule {
public:
    // Loads the module from beside the program or from the installed
    // library folder; `error` says why it could not.
    bool Load(QString* error);
    int RunWindowMode(int argc, char** argv);
    std::shared_ptr<Dialogs> MakeWindowDialogs(int& argc, char** argv);

private:
    QuillRunWindowModeFn run_ = nullptr;
    QuillMakeWindowDialogsFn dialogs_ = nullptr;
};

// The thumbnail module, loaded at the first call from any thread; its
// entries are nullptr when it cannot be loaded.
struct TDesktopThumbnailsModule {
    QuillStoreDesktopThumbnailsFn store = nullptr;
    QuillRefreshDesktopThumbnailsFn refresh = nullptr;
};
const TDesktopThumbnailsModule& DesktopThumbnailsModule();
