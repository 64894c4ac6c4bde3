#include "run_report.h"

#include "Lang.h"
#include "native_path.h"

namespace {

class TSilentReport : public TRunReport {
public:
    void Line(const QString&) override {}
    void Progress(TRunPhase, size_t, size_t, const QString&) override {}
};

QString Shown(const QString& file) { return quill::DisplayPath(file); }

}  // namespace

TRunReport& NoRunReport() {
    static TSilentReport report;
    return report;
}

QString StoredWords(const TLanguage& language, int orientation) {
    QString stored;
    switch (orientation) {
        case 1:
            stored = language.Message("stored upright");
            break;
        case 2:
            stored = language.Message("stored mirrored");
            break;
        case 3:
            stored = language.Message("stored upside down");
            break;
        case 4:
            stored = language.Message("stored upside down and mirrored");
            break;
        case 5:
            stored = language.Message("stored mirrored and turned left");
            break;
        case 6:
            stored = language.Message("stored turned left");
            break;
        case 7:
            stored = language.Message("stored mirrored and turned right");
            break;
        case 8:
            stored = language.Message("stored turned right");
            break;
        default:
            return language.Message("no orientation");
    }
    return language.Message("%s (orientation %u)", {stored, unsigned(orientation)});
}

QString TurnWords(const TLanguage& language, TTransformCode code) {
    switch (code) {
        case 1:
            return language.Message("turn right");
        case 2:
            return language.Message("turn 180°");
        case 3:
            return language.Message("turn left");
        case 4:
            return language.Message("flip top to bottom");
        case 5:
            return language.Message("flip left to right");
        case 6:
            return language.Message("mirror across the diagonal");
        default:
            return language.Message("mirror across the other diagonal");
    }
}

QString TurnedWords(const TLanguage& language, TTransformCode code) {
    switch (code) {
        case 1:
            return language.Message("turned right");
        case 2:
            return language.Message("turned 180°");
        case 3:
            return language.Message("turned left");
        case 4:
            return language.Message("flipped top to bottom");
        case 5:
            return language.Message("flipped left to right");
        case 6:
            return language.Message("mirrored across the diagonal");
        default:
            return language.Message("mirrored across the other diagonal");
    }
}

QString TransformedLine(TLanguage& language, const QString& file, TTransformCode code) {
    return language.Message("%s: %s", {Shown(file), TurnedWords(language, code)});
}

QString TurnedUprightLine(TLanguage& language, const QString& file, uint16_t orientation,
                          TTransformCode code) {
    return language.Message("%s: %s, %s",
                            {Shown(file), StoredWords(language, orientation), TurnedWords(language, code)});
}

QString SkippedLine(TLanguage& language, const QString& file, TSkipReason reason, uint16_t orientation,
                    const QString& sameAs) {
    const QString shown = Shown(file);
    switch (reason) {
        case TSkipReason::Upright:
            return language.Message("%s: skipped (stored upright)", {shown});
        case TSkipReason::NoOrientation:
            return language.Message("%s: skipped (no orientation)", {shown});
        case TSkipReason::Mirrored:
            return language.Message("%s: skipped (mirrored, orientation %u; --all-orientations turns it)",
                                    {shown, unsigned(orientation)});
        case TSkipReason::SamePhoto:
            return language.Message("%s: skipped (the same photo as %s)", {shown, Shown(sameAs)});
        case TSkipReason::NotJpegName:
            return language.Message("%s: skipped (not named .jpg or .jpeg)", {shown});
        case TSkipReason::BackupCopy:
            return language.Message("%s: skipped (a backup copy)", {shown});
        case TSkipReason::CropDeclined:
            return language.Message("%s: skipped (it would lose edge pixels)", {shown});
        case TSkipReason::ReadOnlyDeclined:
            return language.Message("%s: skipped (read-only)", {shown});
        case TSkipReason::NotConfirmed:
            return language.Message("%s: skipped (not confirmed)", {shown});
        case TSkipReason::ChangedMeanwhile:
            break;
    }
    return language.Message("%s: skipped (changed meanwhile)", {shown});
}

QString WouldTransformLine(TLanguage& language, const QString& file, TTransformCode code) {
    return language.Message("%s: would %s", {Shown(file), TurnWords(language, code)});
}

QString WouldTurnUprightLine(TLanguage& language, const QString& file, uint16_t orientation,
                             TTransformCode code) {
    return language.Message("%s: %s, would %s",
                            {Shown(file), StoredWords(language, orientation), TurnWords(language, code)});
}

QString ProgressText(TLanguage& language, TRunPhase phase, size_t done, size_t total, const QString& folder) {
    const QString shown = Shown(folder);
    switch (phase) {
        case TRunPhase::Searching:
            return language.Message("%u photos found: %s", {done, shown});
        case TRunPhase::Reading:
            return language.Message("%u of %u photos read: %s", {done, total, shown});
        case TRunPhase::Turning:
            break;
    }
    return language.Message("%u of %u photos done: %s", {done, total, shown});
}
