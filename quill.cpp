// Quillon: lossless JPEG rotation. The entry chooses the window mode or the
// command-line mode and runs it.

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Lang.h"
#include "common.h"
#include "display_probe.h"
#include "errors.h"
#include "file_ops.h"
#include "native_path.h"
#include "settings_schema.h"
#include "user_dialogs.h"
#include "window_module.h"

namespace {

// Exit codes of the command line.
constexpr int kExitSuccess = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

const char* const kInvalidParameters =
    "Invalid command line parameters (should be quill.exe -[r|l|u|v|h] [-s] filename)";

const char kUsage[] =
    "Usage: quill                          open the main window\n"
    "       quill -openlastfolder [-dark]  open the main window on the last folder\n"
    "       quill -r|-l|-u|-v|-h [-s] FILE turn one JPEG file losslessly in place\n"
    "       quill -auto|-autosub [-s] DIR  turn the photos of a folder (and its subfolders)\n"
    "                                      that are stored turned to normal orientation\n"
    "Switches: -r rotate right, -l rotate left, -u rotate 180, -v flip vertical,\n"
    "          -h flip horizontal, -s silent (no questions), -dark dark style.\n"
    "          A switch may start with - or /, in any letter case.\n"
    "Exit codes: 0 success (or nothing to do), 1 an error was reported,\n"
    "            2 invalid command-line parameters.\n"
    "Settings: $XDG_CONFIG_HOME/Harnwick/Quillon.conf\n";

class TUsageError : public EQuillError {
    using EQuillError::EQuillError;
};

// The person is answered where they are: on the terminal, in message boxes
// when started from the desktop, or nowhere (scripts, and silent runs, which
// ask nothing and so never connect to a display).
void ChooseDialogs(int& argc, char** argv, const QStringList& args) {
    if (FindCmdLineSwitch(args, "s")) {
        SetUserDialogs(MakeUnattendedDialogs());
        return;
    }
    if (HaveTerminal()) {
        SetUserDialogs(MakeTerminalDialogs());
        return;
    }
    TWindowModule window;
    if (PersonCanSeeWindows(args) && window.Load(nullptr))
        SetUserDialogs(window.MakeWindowDialogs(argc, argv));
    else
        SetUserDialogs(MakeUnattendedDialogs());
}

int RunWindowMode(int argc, char** argv) {
    TWindowModule window;
    QString error;
    if (!window.Load(&error)) {
        std::fprintf(stderr, "cannot start the window mode: %s\n", error.toLocal8Bit().constData());
        return kExitError;
    }
    return window.RunWindowMode(argc, argv);
}

struct TCommandLineSettings {
    bool keepTimestamp;
    bool makeBackup;
    bool cropWarning;
};

TCommandLineSettings ReadCommandLineSettings(TLanguage& language) {
    namespace settings = quill::settings;
    const TSettingsStore store;
    language.setLanguageFile(store.Read(settings::kLanguage));
    return {store.Read(settings::kKeepTimestamp), store.Read(settings::kMakeBackup),
            store.Read(settings::kDisplayCropWarning)};
}

TTransformCode TransformCodeOf(const QStringList& args) {
    static const std::pair<const char*, TTransformCode> kSwitches[] = {
        {"r", 1}, {"l", 3}, {"u", 2}, {"v", 4}, {"h", 5}};
    for (const auto& [name, code] : kSwitches)
        if (FindCmdLineSwitch(args, name)) return code;
    return 0;
}

// Returns the number of failed files (automatic rotation) or 0; throws on errors.
int RunCommand(const QStringList& args, TLanguage& language) {
    TCommandLineSettings settings = ReadCommandLineSettings(language);
    // "--" ends the switches and is no parameter itself: "-r -s -- -x.jpg".
    QStringList params = args;
    params.removeOne(QStringLiteral("--"));
    const int count = int(params.size()) - 1;
    if (count != 2 && count != 3) throw TUsageError(language.Message(kInvalidParameters));
    int n = 0;
    if (FindCmdLineSwitch(args, "s")) {
        n = 1;
        settings.cropWarning = false;
    }
    const QString target = n + 2 <= count ? params[n + 2] : QString();
    if (FindCmdLineSwitch(args, "auto") || FindCmdLineSwitch(args, "autosub")) {
        if (target.isEmpty() || !quill::DirectoryExists(quill::NativePath(target)))
            throw EQuillError(
                language.Message("Cannot open \"%s\". Invalid folder.", {quill::DisplayPath(target)}));
        return CommonAutoRotate(target, FindCmdLineSwitch(args, "autosub"), language, settings.keepTimestamp,
                                settings.makeBackup, settings.cropWarning, nullptr);
    }
    const TTransformCode code = TransformCodeOf(args);
    if (code == 0) throw TUsageError(language.Message(kInvalidParameters));
    if (target.isEmpty() || !quill::FileExists(quill::NativePath(target)))
        throw EQuillError(language.Message("Cannot open \"%s\". The file has been moved or deleted.",
                                           {quill::DisplayPath(target)}));
    RecoverAndReport({FolderToRecoverFor(target)}, language, nullptr);
    TransformImage(language, target, code, settings.keepTimestamp, settings.makeBackup, settings.cropWarning,
                   nullptr);
    return 0;
}

void ShowError(const EQuillError& error) {
    UserDialogs().Show(TDialogRequest::Notice(error.Describe(), TDialogIcon::Error), nullptr);
}

int RunCommandLine(int argc, char** argv, const QStringList& args) {
    ChooseDialogs(argc, argv, args);
    TLanguage language;
    try {
        return RunCommand(args, language) > 0 ? kExitError : kExitSuccess;
    } catch (const TUsageError& error) {
        ShowError(error);
        return kExitUsage;
    } catch (const EQuillError& error) {
        ShowError(error);
        return kExitError;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const QStringList args = ArgumentsOf(argc, argv);
    SetProgramArguments(args);
    // Only as the one argument: "quill -r -s -- --help" turns a file.
    if (argc == 2 && args[1] == QLatin1String("--help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (argc == 2 && args[1] == QLatin1String("--version")) {
        std::printf("Quillon %d.%d\n", QUILL_VERSION_MAJOR, QUILL_VERSION_MINOR);
        return kExitSuccess;
    }
    if (argc < 2 || FindCmdLineSwitch(args, "openlastfolder")) return RunWindowMode(argc, argv);
    return RunCommandLine(argc, argv, args);
}
