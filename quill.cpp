// Quillon: lossless JPEG rotation. The entry chooses the window mode or the
// command-line mode and runs it.

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Lang.h"
#include "arguments.h"
#include "auto_rotate.h"
#include "command_line.h"
#include "common.h"
#include "display_probe.h"
#include "errors.h"
#include "native_path.h"
#include "settings_schema.h"
#include "user_dialogs.h"
#include "window_module.h"
#ifdef _WIN32
#include "win/console_win.h"
#include "win/utf8_arguments.h"
#endif

namespace {

// Exit codes of the command line.
constexpr int kExitSuccess = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// The program as it is called on this platform.
#ifdef _WIN32
const char kProgram[] = "quill.exe";
#else
const char kProgram[] = "quill";
#endif

// The key, and every language's text of it, names the program as it is
// called on Windows; the name is put right for this platform where the text
// is shown.
const char* const kInvalidParameters =
    "Invalid command line parameters (should be quill.exe -[r|l|u|v|h] [-s] filename)";

const char kUsage[] =
    "Usage: quill [-dark] [FOLDER|PHOTO]         open the main window (on FOLDER,\n"
    "                                            or on PHOTO's folder with it chosen)\n"
    "  or:  quill -openlastfolder [-dark]        open it on the last folder\n"
    "  or:  quill [OPTION]... -r|-l|-u|-v|-h [-s] FILE...\n"
    "  or:  quill [OPTION]... -auto|-autosub [-s] FOLDER|FILE...\n"
    "  or:  quill --help | --version\n"
    "Turns JPEG photos losslessly in place, one after another. The automatic\n"
    "rotation turns the photos stored turned (orientation 3, 6 or 8) upright.\n"
    "\n"
    "Switches (with - or /, in any letter case; the first of r, l, u, v, h wins):\n"
    "  -r                  rotate right (90 degrees clockwise)\n"
    "  -l                  rotate left (90 degrees counter-clockwise)\n"
    "  -u                  rotate 180 degrees\n"
    "  -v                  flip vertical (top to bottom)\n"
    "  -h                  flip horizontal (left to right)\n"
    "  -s                  silent: no questions; the first FILE or FOLDER is third\n"
    "  -auto               automatic rotation of each FOLDER and each FILE\n"
    "  -autosub            the same, with all subfolders\n"
    "  -openlastfolder     open the main window on the last folder\n"
    "  -dark               the main window in the dark style\n"
    "Options (anywhere before --):\n"
    "  --verbose           print a line for each photo turned or skipped, and for its\n"
    "                      thumbnail and sidecars\n"
    "  --dry-run           change nothing, no recovery either; print what would turn\n"
    "  --all-orientations  with -auto: also turn mirrored photos (2, 4, 5, 7)\n"
    "  --exclude=GLOB      with -auto: leave out files and folders matching GLOB\n"
    "  --skip-hidden       with -auto: leave out hidden files and folders\n"
    "  --help              print this help and exit (only as the one argument)\n"
    "  --version           print the version and exit (only as the one argument)\n"
    "  --                  the end of switches and options: files or folders follow\n"
    "\n"
    "Exit status: 0 success (or nothing to do), 1 an error was reported,\n"
    "2 invalid command-line parameters.\n"
    "Settings: $XDG_CONFIG_HOME/Harnwick/Quillon.conf\n";

const char kVersion[] =
    "quill (Quillon) %d.%d\n"
    "Copyright (c) 2026 The Quillon developers\n"
    "Free software under the MIT License.\n";

// Invalid command-line parameters. On the command line a line follows that
// points to --help, unless the message itself does or it was about --help.
class TUsageError : public EQuillError {
public:
    explicit TUsageError(QString message, bool pointToHelp = true)
        : EQuillError(std::move(message)), pointToHelp_(pointToHelp) {}
    bool PointToHelp() const { return pointToHelp_; }

private:
    bool pointToHelp_;
};

TUsageError InvalidParameters(const TLanguage& language) {
    return TUsageError(
        language.Message(kInvalidParameters).replace(QLatin1String("quill.exe"), QLatin1String(kProgram)));
}

// The person is answered where they are: on the terminal, in message boxes
// when started from the desktop (their messages on stderr too: the console
// a windowed program was started from, or the session's log), or nowhere (scripts, and silent runs, which
// ask nothing and so never connect to a display). Returns whether they are
// message boxes.
bool ChooseDialogs(int& argc, char** argv, const QStringList& args) {
    if (FindCmdLineSwitch(args, "s")) {
        SetUserDialogs(MakeUnattendedDialogs());
        return false;
    }
    if (HaveTerminal()) {
        SetUserDialogs(MakeTerminalDialogs());
        return false;
    }
    TWindowModule window;
    if (PersonCanSeeWindows(args) && window.Load(nullptr)) {
        SetUserDialogs(MakeEchoedDialogs(window.MakeWindowDialogs(argc, argv)));
        return true;
    }
    SetUserDialogs(MakeUnattendedDialogs());
    return false;
}

int RunWindowMode(int argc, char** argv) {
    TWindowModule window;
    QString error;
    if (!window.Load(&error)) {
        const QByteArray text = "quill: cannot start the window mode: " + error.toUtf8();
        std::fprintf(stderr, "%s\n", text.constData());
#ifdef _WIN32
        quill::win::ShowStartError(text.constData());
#endif
        return kExitError;
    }
    return window.RunWindowMode(argc, argv);
}

TransformOptions ReadCommandLineSettings(TLanguage& language) {
    namespace settings = quill::settings;
    const SettingsStore store;
    language.setLanguageFile(store.Read(settings::kLanguage));
    TransformOptions options;
    options.keepTimeStamp = store.Read(settings::kKeepTimestamp);
    options.makeBackup = store.Read(settings::kMakeBackup);
    options.cropWarning = store.Read(settings::kDisplayCropWarning);
    return options;
}

std::optional<TTransformCode> TransformCodeOf(const QStringList& args) {
    static const std::pair<const char*, TTransformCode> kSwitches[] = {{"r", TTransformCode::RotateRight},
                                                                       {"l", TTransformCode::RotateLeft},
                                                                       {"u", TTransformCode::Rotate180},
                                                                       {"v", TTransformCode::FlipVertical},
                                                                       {"h", TTransformCode::FlipHorizontal}};
    for (const auto& [name, code] : kSwitches)
        if (FindCmdLineSwitch(args, name)) return code;
    return std::nullopt;
}

void ShowError(const QString& text) {
    UserDialogs().Show(DialogRequest::Notice(text, DialogIcon::Error), nullptr);
}

void CheckLongOptions(const TCommandLine& line, TLanguage& language) {
    // "quill --help x": asking for help again would not help.
    if (!line.optionAlone.isEmpty())
        throw TUsageError(language.Message("The option \"%s\" takes no other arguments.", {line.optionAlone}),
                          false);
    if (!line.unknownOption.isEmpty())
        throw TUsageError(language.Message("Unknown option \"%s\"; quill --help lists the options.",
                                           {quill::DisplayPath(line.unknownOption)}),
                          false);
    if (!line.optionWithoutValue.isEmpty())
        throw TUsageError(language.Message("The option \"%s\" needs a value.", {line.optionWithoutValue}));
}

TAutoRotateOptions AutoRotateOptionsOf(const TCommandLine& line, TRunReport& report) {
    const TLongOptions& options = line.options;
    TAutoRotateOptions autoRotate;
    autoRotate.search.includeSubfolders = FindCmdLineSwitch(line.arguments, "autosub");
    autoRotate.search.excludePatterns = options.excludePatterns;
    autoRotate.search.skipHidden = options.skipHidden;
    autoRotate.includeMirrored = options.allOrientations;
    autoRotate.dryRun = options.dryRun;
    autoRotate.verbose = options.verbose;
    autoRotate.report = &report;
    return autoRotate;
}

// Returns the number of files and folders that failed; throws on errors of
// the parameters.
int RunCommand(const TCommandLine& line, bool messageBoxes, TLanguage& language) {
    TransformOptions options = ReadCommandLineSettings(language);
    CheckLongOptions(line, language);
    const QStringList& args = line.arguments;
    // "--" ends the switches and is no parameter itself: "-r -s -- -x.jpg".
    QStringList params = args;
    params.removeOne(QStringLiteral("--"));
    if (params.size() < 3) throw InvalidParameters(language);
    const bool silent = FindCmdLineSwitch(args, "s");
    if (silent) {
        options.silent = true;
        options.cropWarning = false;
    }
    // The files or folders begin where a single one has always stood: the
    // second parameter, or the third with -s.
    QStringList targets = params.mid(silent ? 3 : 2);
    if (targets.isEmpty()) targets.append(QString());  // named "" in its error

    const bool autoRotate = FindCmdLineSwitch(args, "auto") || FindCmdLineSwitch(args, "autosub");
    const std::optional<TTransformCode> code = TransformCodeOf(args);
    if (!autoRotate && !code) throw InvalidParameters(language);
    if (!autoRotate && !line.automaticRotationOption.isEmpty())
        throw TUsageError(language.Message("The option \"%s\" works only with -auto and -autosub.",
                                           {line.automaticRotationOption}));

    TCommandLineReport report(language, !silent);
    const int failed =
        autoRotate ? CommonAutoRotate(targets, AutoRotateOptionsOf(line, report), language, options, nullptr)
                   : TransformFiles(targets, *code,
                                    {line.options.dryRun, line.options.verbose, &report, messageBoxes},
                                    language, options);
    report.Finish();
    if (report.WriteError() == 0) return failed;
    ShowError(language.Message("Cannot write to standard output: %s",
                               {QString::fromLocal8Bit(std::strerror(report.WriteError()))}));
    return failed + 1;
}

int RunCommandLine(int argc, char** argv, const QStringList& args) {
    SetErrorPrefix(QStringLiteral("quill: "));
    const TCommandLine line = TakeLongOptions(args);
    // The switches, -s among them, are looked up where the positions count.
    SetProgramArguments(line.arguments);
    const bool messageBoxes = ChooseDialogs(argc, argv, line.arguments);
    TLanguage language;
    try {
        return RunCommand(line, messageBoxes, language) > 0 ? kExitError : kExitSuccess;
    } catch (const TUsageError& error) {
        ShowError(error.Describe());
        if (error.PointToHelp() && !messageBoxes) {
            const QString hint = language.Message("Try '%s --help' for more information.", {kProgram});
            std::fprintf(stderr, "%s\n", hint.toLocal8Bit().constData());
        }
        return kExitUsage;
    } catch (const EQuillError& error) {
        ShowError(error.Describe());
        return kExitError;
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    quill::win::AttachParentConsole();
    if (char** utf8 = quill::win::Utf8Arguments(argc)) argv = utf8;
#endif
    const QStringList args = ArgumentsOf(argc, argv);
    SetProgramArguments(args);
    // Only as the one argument: "quill -r -s -- --help" turns a file.
    if (argc == 2 && args[1] == QLatin1String("--help"))
        return std::fputs(kUsage, stdout) >= 0 && std::fflush(stdout) == 0 ? kExitSuccess : kExitError;
    if (argc == 2 && args[1] == QLatin1String("--version"))
        return std::printf(kVersion, QUILL_VERSION_MAJOR, QUILL_VERSION_MINOR) > 0 && std::fflush(stdout) == 0
                   ? kExitSuccess
                   : kExitError;
    if (WindowStartOf(args).window) return RunWindowMode(argc, argv);
    return RunCommandLine(argc, argv, args);
}
