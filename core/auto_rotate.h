#pragma once
// The automatic rotation: which photos are stored turned, the question
// before turning them, and the command line's run over folders and photos.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "common.h"
#include "file_search.h"
#include "jpeg_meta.h"
#include "run_report.h"
#include "transform_code.h"
#include "user_dialogs.h"

class TLanguage;

// The transform that turns a photo stored with `orientation` upright, the
// one of the same name, for Rotate180 (3), RotateRight (6) and RotateLeft
// (8); none for every other orientation.
std::optional<TTransformCode> AutoRotateCode(quill::Orientation orientation);
// The same, and for the mirrored ones when asked: FlipHorizontal (2),
// FlipVertical (4), Transpose (5), Transverse (7).
std::optional<TTransformCode> AutoRotateCode(quill::Orientation orientation, bool IncludeMirrored);

// The photos among Files that the automatic rotation turns: each photo once
// (see UniquePhotos), stored turned (orientation 3, 6 or 8; the mirrored
// 2, 4, 5 and 7 too when asked), read in parallel; backup copies
// ("img_BACKUP.jpg") left out when asked; with what is known of each: its
// orientation, the turn and the edge pixels that the turn trims.
struct TAutoRotateCandidate {
    QString file;
    quill::Orientation orientation = quill::Orientation::None;
    TTransformCode code = TTransformCode::RotateRight;
    quill::jpeg::TrimmedEdges trim;
};
std::vector<TAutoRotateCandidate> PhotosToAutoRotate(const QStringList& Files, bool SkipBackupCopies,
                                                     bool IncludeMirrored = false);
// Whether the file is a backup copy made by the transform ("img_BACKUP.jpg").
bool IsBackupCopy(const QString& FileName);
// The automatic rotation's message when there is nothing to turn, and its
// question before turning Count photos (Yes/No; nobody to ask means No).
DialogRequest AutoRotateNothingToDo(TLanguage& Language, const QString& Caption);
DialogRequest AutoRotateConfirmation(TLanguage& Language, const QString& Caption, int Count);

// How the command line's automatic rotation goes.
struct TAutoRotateOptions {
    TJpegSearchOptions search;     // in the folders given
    bool includeMirrored = false;  // orientations 2, 4, 5 and 7 too
    // Nothing changes, not even what interrupted runs left: a line tells
    // of each photo that would turn.
    bool dryRun = false;
    bool verbose = false;  // a line for each photo turned or skipped
    TRunReport* report = nullptr;
};

// Command-line automatic rotation of folders and photos, one after another:
// finds the photos stored turned (a photo given counts by its own
// orientation), asks once, turns them in parallel and reports the errors.
// A target that is neither a folder nor a file is reported as an invalid
// folder. Returns the number of targets and photos that failed.
int CommonAutoRotate(const QStringList& Targets, const TAutoRotateOptions& Options, TLanguage& Language,
                     const TransformOptions& Transform, TWinHandle WinHandle);
// The same for one folder, with or without its subfolders.
int CommonAutoRotate(const QString& Folder, bool IncludeSubfolders, TLanguage& Language,
                     const TransformOptions& Transform, TWinHandle WinHandle);
