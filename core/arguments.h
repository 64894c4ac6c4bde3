#pragma once
// The program's command line: its switches, what opens the window, and the
// arguments as paths.

#include <QString>
#include <QStringList>

// Whether the switch is on the command line ("-s", "/S", ...: "-" or "/"
// followed by the name in any letter case) before a "--", which ends them.
bool FindCmdLineSwitch(const QStringList& arguments, const QString& name);
// What the arguments ask of the window: `window` when they hold only the
// window's own switches (-dark, -openlastfolder) and at most one existing
// file or folder, `path`, to open it on ("quill PATH", as file managers
// call it).
struct TWindowStart {
    bool window = false;
    QString path;
};
TWindowStart WindowStartOf(const QStringList& arguments);
// The arguments of main() as paths (see native_path.h).
QStringList ArgumentsOf(int argc, char** argv);
// The process's arguments, set once by the program entry.
void SetProgramArguments(const QStringList& arguments);
const QStringList& ProgramArguments();
