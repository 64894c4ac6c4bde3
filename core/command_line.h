#pragma once
// The command line's own parts: the long options (GNU style) taken out of
// the arguments, and the transform of the files given, one after another.

#include <QString>
#include <QStringList>
#include <memory>

#include "common.h"

namespace quill {
class TerminalProgress;
}

struct TLongOptions {
    bool verbose = false;          // --verbose
    bool dryRun = false;           // --dry-run
    bool allOrientations = false;  // --all-orientations
    bool skipHidden = false;       // --skip-hidden
    QStringList excludePatterns;   // --exclude GLOB, --exclude=GLOB
};

struct TCommandLine {
    // The program, its switches and parameters, as the positions count them.
    QStringList arguments;
    TLongOptions options;
    // The first long option that is not known; empty when there is none.
    QString unknownOption;
    // The first option that lacks its value; empty when there is none.
    QString optionWithoutValue;
    // The first option given that only the automatic rotation takes.
    QString automaticRotationOption;
    // --help or --version among other arguments; empty when neither is.
    QString optionAlone;
};

// Takes the long options out of the arguments, wherever they stand before a
// "--". Any argument there that begins with "--" is one, so that a mistyped
// --dry-run never becomes a file to turn. --help and --version are options
// only as the one argument, which the program looks at before this; here
// they are a mistake of their own (optionAlone).
TCommandLine TakeLongOptions(const QStringList& Arguments);

struct TTransformRun {
    bool dryRun = false;   // a line tells what would be done; nothing changes
    bool verbose = false;  // a line for each photo turned or skipped
    TRunReport* report = nullptr;
    // All failures in one message at the end (message boxes), not each as it comes.
    bool errorsTogether = false;
};

// Transforms the files in order. Each failure is reported, a file among
// several by its path (one alone as always: by its name), and the run goes
// on. Returns the number of files that failed.
int TransformFiles(const QStringList& Files, TTransformCode Code, const TTransformRun& Run,
                   TLanguage& Language, const TransformOptions& Options);

// The lines of --verbose and --dry-run go to standard output, and the
// progress of a long run, when asked for, to standard error if that is a
// terminal (after QUILL_PROGRESS_DELAY_MS, 2000 by default).
class TCommandLineReport : public TRunReport {
public:
    TCommandLineReport(TLanguage& language, bool showProgress);
    ~TCommandLineReport() override;

    void Line(const QString& text) override;
    void Progress(TRunPhase phase, size_t done, size_t total, const QString& folder) override;

    // Clears the progress line for good.
    void Finish();
    // The error of the first line that could not be written; 0 when none.
    int WriteError() const { return writeError_; }

private:
    std::unique_ptr<quill::TerminalProgress> progress_;
    int writeError_ = 0;  // under WriteBesideProgress's lock
};
