#pragma once
// The window side of the program lives in a module of its own, loaded only
// when a window is needed: the command line then starts without Qt's
// graphical libraries (a third of its start-up time per photo).

#include <QString>
#include <memory>

#include "user_dialogs.h"

// The module's entry points (C names, resolved at run time).
extern "C" {
// Runs the window mode; returns the exit code.
using QuillRunWindowModeFn = int (*)(int argc, char** argv);
// Creates the application object if there is none and returns a new
// std::shared_ptr<TUserDialogs> of message boxes, owned by the caller.
using QuillMakeWindowDialogsFn = void* (*)(int* argc, char** argv);
}

class TWindowModule {
public:
    // Loads the module from beside the program or from the installed
    // library folder; `error` says why it could not.
    bool Load(QString* error);
    int RunWindowMode(int argc, char** argv);
    std::shared_ptr<TUserDialogs> MakeWindowDialogs(int& argc, char** argv);

private:
    QuillRunWindowModeFn run_ = nullptr;
    QuillMakeWindowDialogsFn dialogs_ = nullptr;
};
