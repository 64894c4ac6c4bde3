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

// How a photo is stored, seen from upright.
QString OrientationWords(TLanguage& language, uint16_t orientation) {
    switch (orientation) {
        case 1:
            return language.Message("upright");
        case 2:
            return language.Message("mirrored");
        case 3:
            return language.Message("upside down");
        case 4:
            return language.Message("upside down and mirrored");
        case 5:
            return language.Message("mirrored and turned left");
        case 6:
            return language.Message("turned left");
        case 7:
            return language.Message("mirrored and turned right");
        case 8:
            return language.Message("turned right");
        default:
            return language.Message("no orientation");
    }
}

QString TransformWords(TLanguage& language, TTransformCode code) {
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

}  // namespace

TRunReport& NoRunReport() {
    static TSilentReport report;
    return report;
}

QString TransformedLine(TLanguage& language, const QString& file, TTransformCode code) {
    switch (code) {
        case 1:
            return language.Message("%s: turned right", {Shown(file)});
        case 2:
            return language.Message("%s: turned 180°", {Shown(file)});
        case 3:
            return language.Message("%s: turned left", {Shown(file)});
        case 4:
            return language.Message("%s: flipped top to bottom", {Shown(file)});
        case 5:
            return language.Message("%s: flipped left to right", {Shown(file)});
        case 6:
            return language.Message("%s: mirrored across the diagonal", {Shown(file)});
        default:
            return language.Message("%s: mirrored across the other diagonal", {Shown(file)});
    }
}

QString TurnedUprightLine(TLanguage& language, const QString& file, uint16_t orientation) {
    return language.Message("%s: turned upright (orientation %u)", {Shown(file), unsigned(orientation)});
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
    return language.Message("%s: would %s", {Shown(file), TransformWords(language, code)});
}

QString WouldTurnUprightLine(TLanguage& language, const QString& file, uint16_t orientation,
                             TTransformCode code) {
    return language.Message("%s: %s (orientation %u), would %s",
                            {Shown(file), OrientationWords(language, orientation), unsigned(orientation),
                             TransformWords(language, code)});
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
