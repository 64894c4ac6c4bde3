#pragma once
// The lossless transform engine: one photo at a time with all its
// bookkeeping (orientation, crop warning, read-only question, backup, file
// times), the search for a folder's JPEG files, and the automatic rotation.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include "jpeg_meta.h"
#include "run_report.h"
#include "user_dialogs.h"

class TLanguage;

// The window that owns a question; nullptr for none.
using TWinHandle = QObject*;

// Orientation written after a transform, by the orientation found before it
// (1..8; 0 when it is none of these).
uint16_t OrientationAfterTransform(uint16_t found, TTransformCode code);

// How the photos of a run are turned: the person's options, read once when
// the run starts and passed along as they are.
struct TransformOptions {
    bool keepTimeStamp = true;  // the file times as they were
    bool makeBackup = false;    // a copy "img_BACKUP.jpg" before the first change
    bool cropWarning = false;   // asks before edge pixels are trimmed
    // A silent run (-s) asks nothing: a write protection is lifted without
    // asking, and the automatic rotation neither confirms nor tells.
    bool silent = false;
};

// Transforms one JPEG file in place. Throws EQuillError on failure; a
// refused question is no failure (the file is then left as it was).
// The question about a read-only file is asked unless the run is silent.
// After the pixels, the photo's XMP sidecars are kept true (sidecars.h);
// Details, when given, receives what became of the thumbnail and of each
// sidecar.
enum class TTransformOutcome { Done, CropDeclined, ReadOnlyDeclined };
TTransformOutcome TransformImage(TLanguage& Language, const QString& FileName, TTransformCode Code,
                                 const TransformOptions& Options, TWinHandle WinHandle,
                                 TTransformDetails* Details = nullptr);

// The desktop's thumbnail cache follows every change of a photo's bytes
// (the transform, the orientation reset, undo and redo). Before new
// content takes the photo's place, the pictures that the cache holds of the
// photo are made from it, saying the modification time the photo will
// have: a file manager that looks at the photo the moment it changes finds
// them valid. The records of thumbnailers that failed on the photo go.
void BeforePhotoChange(const QString& FileName, const uint8_t* Content, size_t Size,
                       const timespec& Modification);
// After a change whose content was not at hand before, or was announced
// but did not come (a failed replace): the pictures are made from the photo
// as it is.
void AfterPhotoChanged(const QString& FileName);

// The orientation of a read image header (0 when it has none or was not readable).
uint16_t GetOrientationProperty(const quill::jpeg::ImageHeader& image);

// Rewrites the EXIF orientation in place: the main image's, the Exif
// sub-directory's and the thumbnail's. Gives up silently on a file it cannot
// walk. An XMP tiff:Orientation follows the new value. KeepTimes, when given,
// are the file's times with the change.
void WriteExifOrientation(const QString& FileName, uint16_t Orientation,
                          const quill::FileTimes* KeepTimes = nullptr);

// What a search for JPEG files takes in besides the folder's own files.
struct TJpegSearchOptions {
    bool includeSubfolders = false;
    // Shell patterns (fnmatch): a file or folder below the folder searched is
    // left out when one matches its name or its path within that folder
    // ("sub/IMG_1.jpg"; a "*" there does not match a "/").
    QStringList excludePatterns;
    // Leaves out the files and folders whose names begin with a dot.
    bool skipHidden = false;
    // Called with each folder as the search enters it (progress).
    std::function<void(const QString& folder)> onFolder;
};

// Appends the JPEG files (".jpg", ".jpeg", any letter case) of Folder to
// List, depth first through the subfolders when asked, in the file system's
// order. A folder reached twice (through a link) is entered once, and a link
// to a folder outside Folder is not followed.
void FindJpegFiles(const QString& Folder, QStringList& List, bool IncludeSubfolders);
// The same, also listing the folders met that hold files left by an
// interrupted run (see RecoverInterruptedChanges).
void FindJpegFiles(const QString& Folder, QStringList& List, bool IncludeSubfolders,
                   QStringList* FoldersWithLeftovers);
void FindJpegFiles(const QString& Folder, QStringList& List, const TJpegSearchOptions& Options,
                   QStringList* FoldersWithLeftovers = nullptr);
// The options the settings hold for the window's folder loads
// (ExcludePatterns, SkipHidden).
TJpegSearchOptions StoredJpegSearchOptions(bool IncludeSubfolders);

// Finishes what interrupted runs of this person left in these folders: a
// photo that was being rewritten in place is put back (only a JPEG that a
// transform would take) or completed, temporary files go. What nothing
// proves theirs is left alone. Returns what to tell the person, one text
// per file; Refused, when given, is set if any file was left alone or kept.
QStringList RecoverInterruptedChanges(const QStringList& Folders, TLanguage& Language,
                                      bool* Refused = nullptr);
// The folder holding a photo's file, links resolved: where its run's files lie.
QString FolderToRecoverFor(const QString& FileName);
// The folder part of a path as written ("." for a bare name).
QString FolderOfFile(const QString& FileName);
// Recovers in the folders and tells the person what was done, if anything.
void RecoverAndReport(const QStringList& Folders, TLanguage& Language, TWinHandle WinHandle);

// The files without repeats of one photo: a photo reached under several
// names (hard links, links to files) is kept under the first, so that a
// batch turns it once and never from two threads at a time.
QStringList UniquePhotos(const QStringList& Files);

// The EXIF orientation of a file: 0 when it has none or cannot be read.
uint16_t GetImageOrientation(const QString& FileName);

// The transform that turns a photo stored with `orientation` upright:
// 3 -> Rotate180, 6 -> RotateRight, 8 -> RotateLeft; none for every other
// orientation.
std::optional<TTransformCode> AutoRotateCode(uint16_t orientation);
// The same, and for the mirrored ones when asked: 2 -> FlipHorizontal,
// 4 -> FlipVertical, 5 -> Transpose, 7 -> Transverse.
std::optional<TTransformCode> AutoRotateCode(uint16_t orientation, bool IncludeMirrored);

// The photos among Files that the automatic rotation turns: each photo once
// (see UniquePhotos), stored turned (orientation 3, 6 or 8; the mirrored
// 2, 4, 5 and 7 too when asked), read in parallel; backup copies
// ("img_BACKUP.jpg") left out when asked; with what is known of each: its
// orientation, the turn and the edge pixels that the turn trims.
struct TAutoRotateCandidate {
    QString file;
    uint16_t orientation = 0;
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
