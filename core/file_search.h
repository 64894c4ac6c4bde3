#pragma once
// The search for a folder's JPEG files, and one name for each photo.

#include <QString>
#include <QStringList>
#include <functional>

// Whether a file name ends in ".jpg" or ".jpeg" (any letter case).
bool HasJpegExtension(const QString& name);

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
// to a folder or a file outside Folder is not followed.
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

// The files without repeats of one photo: a photo reached under several
// names (hard links, links to files) is kept under the first, so that a
// batch turns it once and never from two threads at a time.
QStringList UniquePhotos(const QStringList& Files);
