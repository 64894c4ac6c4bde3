#pragma once
// What a command-line run tells while it works: a line per photo (with
// --verbose or --dry-run) and how far it is, and the texts of those lines.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orientation.h"
#include "sidecars.h"
#include "transform_code.h"

class TLanguage;

// What became of a photo's EXIF thumbnail in a transform.
enum class TThumbnailResult {
    None,        // it has none
    Turned,      // turned with the photo
    NotJpeg,     // left as it was: stored uncompressed
    Unreadable,  // left as it was: it cannot be decoded or turned
    NoRoom,      // left as it was: the turned one does not fit in the EXIF data
    Misplaced,   // left as it was: the EXIF data does not hold it whole
};

// What a transform did besides the pixels.
struct TTransformDetails {
    TThumbnailResult thumbnail = TThumbnailResult::None;
    std::vector<TSidecarResult> sidecars;
};

enum class TRunPhase { Searching, Reading, Turning };

// Any thread may call.
class TRunReport {
public:
    virtual ~TRunReport() = default;
    // A line for the person, translated.
    virtual void Line(const QString& text) = 0;
    // `done` photos of `total` in `folder`; while searching, `done` counts
    // the photos found and `total` is 0.
    virtual void Progress(TRunPhase phase, size_t done, size_t total, const QString& folder) = 0;
};

// Tells nothing.
TRunReport& NoRunReport();

// Why a photo was left as it was.
enum class TSkipReason {
    Upright,           // orientation 1
    NoOrientation,     // none, unreadable, or not an EXIF value
    Mirrored,          // 2, 4, 5 or 7 without --all-orientations
    SamePhoto,         // another name of a photo met before
    NotJpegName,       // a file given that is not named .jpg or .jpeg
    BackupCopy,        // img_BACKUP.jpg, where these are left out
    CropDeclined,      // the crop warning was answered No
    ReadOnlyDeclined,  // the read-only question was answered No
    NotConfirmed,      // the automatic rotation was not confirmed
    ChangedMeanwhile,  // no longer stored turned when its turn came
};

// One wording of orientation for every place that tells it (these lines,
// the viewer, the preview of the automatic rotation): what the camera
// stored, seen from upright, and what a turn does.
//
// "stored turned left (orientation 6)"; "no orientation" for None and Other.
QString StoredWords(const TLanguage& language, quill::Orientation orientation);
// What transform `code` does: "turn right".
QString TurnWords(const TLanguage& language, TTransformCode code);
// What it did: "turned right".
QString TurnedWords(const TLanguage& language, TTransformCode code);

// "a.jpg: turned right" after transform `code`.
QString TransformedLine(TLanguage& language, const QString& file, TTransformCode code);
// The automatic rotation's: "a.jpg: stored turned left (orientation 6), turned right".
QString TurnedUprightLine(TLanguage& language, const QString& file, quill::Orientation orientation,
                          TTransformCode code);
// "a.jpg: thumbnail turned", "a.jpg: sidecar a.xmp updated", ...: the lines
// of --verbose about the thumbnail and each sidecar after a transform.
QStringList DetailLines(TLanguage& language, const QString& file, const TTransformDetails& details);
// The thumbnail's line; empty for a photo without one.
QString ThumbnailLine(TLanguage& language, const QString& file, TThumbnailResult thumbnail);
// The lines about the sidecars that were left alone or could not be
// written: what the person hears of even without --verbose.
QStringList SidecarProblems(TLanguage& language, const QString& file, const TTransformDetails& details);
// Whether a sidecar could not be written (the run then failed).
bool AnySidecarFailed(const TTransformDetails& details);
// "a.jpg: skipped (why)"; `orientation` and `sameAs` where the reason needs them.
QString SkippedLine(TLanguage& language, const QString& file, TSkipReason reason,
                    quill::Orientation orientation = quill::Orientation::None, const QString& sameAs = {});
// A dry run's: "a.jpg: would turn right".
QString WouldTransformLine(TLanguage& language, const QString& file, TTransformCode code);
// A dry run's: "a.jpg: stored turned left (orientation 6), would turn right".
QString WouldTurnUprightLine(TLanguage& language, const QString& file, quill::Orientation orientation,
                             TTransformCode code);
// The progress line: "12 of 340 photos turned: /photos/2023".
QString ProgressText(TLanguage& language, TRunPhase phase, size_t done, size_t total, const QString& folder);
