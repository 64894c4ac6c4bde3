// Entry points of the window module.

#include <QApplication>

#include "arguments.h"
#include "common.h"
#include "user_dialogs_gui.h"
#include "window_mode.h"
#include "window_module.h"

extern "C" Q_DECL_EXPORT int QuillRunWindowMode(int argc, char** argv) {
    // The module keeps its own copy of the engine's state.
    SetProgramArguments(ArgumentsOf(argc, argv));
    return RunWindowMode(argc, argv);
}

extern "C" Q_DECL_EXPORT void* QuillMakeWindowDialogs(int* argc, char** argv) {
    if (!QApplication::instance()) new QApplication(*argc, argv);  // lives until the process ends
    return new std::shared_ptr<Dialogs>(MakeWindowDialogs());
}
