#include "arguments.h"

#include <QFileInfo>

#include "native_path.h"

namespace {

QStringList gProgramArguments;

}  // namespace

bool FindCmdLineSwitch(const QStringList& arguments, const QString& name) {
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--")) break;
        if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') &&
            QString::compare(a.mid(1), name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace {

bool IsWindowSwitch(const QString& argument) {
    for (const char* name : {"dark", "openlastfolder"})
        if (argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/') &&
            QString::compare(argument.mid(1), QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

// Only a file or folder that exists opens the window: a mistyped switch
// ("quill dark") stays a usage error.
TWindowStart WindowStartOf(const QStringList& arguments) {
    TWindowStart start;
    bool switchesEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (!switchesEnded && a == QLatin1String("--")) {
            switchesEnded = true;
            continue;
        }
        if (!switchesEnded && IsWindowSwitch(a)) continue;
        const bool isSwitch = !switchesEnded && a.size() > 1 && a.startsWith(QLatin1Char('-'));
        if (isSwitch || !start.path.isEmpty() || !QFileInfo::exists(a)) return {};
        start.path = a;
    }
    start.window = true;
    return start;
}

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args.append(quill::PathFromNative(argv[i]));
    return args;
}

void SetProgramArguments(const QStringList& arguments) { gProgramArguments = arguments; }
const QStringList& ProgramArguments() { return gProgramArguments; }
