/*
 * Rotates JPEG photos losslessly and finds the ones that need it. TransformImage validates the
 * code, reads the header's orientation and size, asks about cropping and read-only files through
 * the shared dialog service, makes a backup, then hands the pixels and the new orientation to one
 * library call and restores the file times. CommonAutoRotate walks a folder with FindJpegFiles,
 * keeps the files whose orientation gives a nonzero AutoRotateCode, asks once, then transforms
 * them in parallel while a mutex guards the shared error list. The -s switch is read from the
 * arguments stored by SetProgramArguments, so they must be set before either path runs.
 */
#include "common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <utility>

#include "Lang.h"
#include "desktop_files.h"
#include "errors.h"
#include "file_ops.h"
#include "parallel.h"
#include "quillxf.h"
#include "safe_replace.h"
#include "settings.h"
#include "user_dialogs.h"

namespace {

using quill::Bytes;

// Converts to the locale's file-name bytes that the POSIX calls take; FromNative converts them
// back.
std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromNative(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

const QString kProgramName = QStringLiteral("Quillon");

// Rows: orientation found (1..8); columns: transform code (1..5).
constexpr std::array<std::array<uint16_t, 5>, 8> kOrientationAfterTransform{{
    {1, 1, 1, 1, 1},
    {7, 4, 5, 3, 1},
    {6, 1, 8, 2, 4},
    {5, 2, 7, 1, 3},
    {2, 7, 4, 6, 8},
    {1, 8, 3, 5, 7},
    {4, 5, 2, 8, 6},
    {3, 6, 1, 7, 5},
}};

bool IsTransformCode(TTransformCode code) { return code >= 1 && code <= 5; }

QStringList gProgramArguments;

}  // namespace

// Out-of-range input gives 0 instead of indexing outside the table; otherwise both 1-based values
// become indices, e.g. found 3 with code 2 reads row 2, column 1.
uint16_t OrientationAfterTransform(uint16_t found, TTransformCode code) {
    if (found < 1 || found > 8 || !IsTransformCode(code)) return 0;
    return kOrientationAfterTransform[found - 1][size_t(code - 1)];
}

// Only orientations 3, 6 and 8 give a transform; every other value, including 0 from an unreadable
// header, gives 0, which callers treat as nothing to do.
TTransformCode AutoRotateCode(uint16_t orientation) {
    switch (orientation) {
    case 3: return 2;
    case 6: return 1;
    case 8: return 3;
    default: return 0;
    }
}

// ---- command line ----------------------------------------------------------

bool FindCmdLineSwitch(const QStringList& arguments, const QString& name) {
    // Starts at 1 to skip the program path; a switch is "-" or "/" followed by the name, compared
    // without case, so "/S" and "-s" both match "s".
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') &&
            QString::compare(a.mid(1), name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void SetProgramArguments(const QStringList& arguments) { gProgramArguments = arguments; }
const QStringList& ProgramArguments() { return gProgramArguments; }

// ---- reading the header ------------------------------------------------------

uint16_t GetOrientationProperty(const quill::jpeg::ImageHeader& image) {
    // An unreadable header gives 0, which OrientationAfterTransform and AutoRotateCode both treat
    // as no orientation.
    return image.readable ? image.orientation : 0;
}

uint16_t GetImageOrientation(const QString& FileName) {
    return GetOrientationProperty(quill::jpeg::ReadImageHeader(Native(FileName)));
}

// A baseline frame of three components (FF C0 00 11) whose first component
// is sampled 2x1 has blocks of 16x8 pixels.
bool IsBlockHeight8(const QString& FileName) {
    constexpr size_t kWindow = 32768;
    std::array<unsigned char, kWindow> window{};
    // O_NONBLOCK keeps open from waiting on a FIFO; fstat then limits the read to regular files.
    const int fd = ::open(Native(FileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    ssize_t got = 0;
    // Only the first 32 KiB are searched; in a shorter file, the window past the bytes read stays
    // zero.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, window.data(), kWindow, 0);
    ::close(fd);
    if (got <= 0) return false;
    static const unsigned char kBaselineThreeComponents[4] = {0xFF, 0xC0, 0x00, 0x11};
    // Only the first marker found decides: the byte 11 past its start must be 0x21, otherwise the
    // answer is false and the caller assumes 16-pixel block height.
    for (size_t i = 0; i + 4 <= kWindow - 1; ++i) {
        if (std::memcmp(&window[i], kBaselineThreeComponents, 4) != 0) continue;
        return i + 11 < kWindow && window[i + 11] == 0x21;
    }
    return false;
}

// ---- writing the orientation ------------------------------------------------------

namespace {

constexpr size_t kHeaderBytes = 1024 * 1024;  // APPn segments are at most 64 KiB each

// Reads at most kHeaderBytes from the start, looping because pread may return less than asked; an
// error or end of file stops the loop and head is cut to what arrived, while the result only says
// whether the path was a readable regular file.
bool ReadFileHead(const std::string& path, Bytes& head) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        head.resize(std::min<size_t>(kHeaderBytes, size_t(st.st_size)));
        size_t got = 0;
        while (got < head.size()) {
            const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, off_t(got));
            if (n <= 0) break;
            got += size_t(n);
        }
        head.resize(got);
    }
    ::close(fd);
    return ok;
}

}  // namespace

void WriteExifOrientation(const QString& FileName, uint16_t Orientation) {
    // 0 means no known orientation, so nothing is written.
    if (Orientation == 0) return;
    try {
        const std::string path = Native(FileName);
        Bytes head;
        // Only the head is scanned, because the patch plan looks at the header segments alone; the
        // patches are then written into the file in place.
        if (!ReadFileHead(path, head)) return;
        const std::vector<quill::BytePatch> patches =
            quill::jpeg::PlanOrientationPatches(head.data(), head.size(), Orientation);
        if (!patches.empty()) quill::PatchFileInPlace(path, patches);
    } catch (...) {
        // Gives up silently: a file it cannot walk keeps its orientation.
    }
}

// ---- the transform ------------------------------------------------------------

namespace {

bool ConfirmCrop(TLanguage& language, const QString& fileName) {
    TDialogRequest request;
    request.text = language.Message(
        "The image %s cannot be rotated fully lossless. Image may be cropped by up to 15 pixels "
        "for lossless rotation. Do you want to rotate it anyway?",
        {FromNative(quill::FileNameOf(Native(fileName)))});
    request.caption = kProgramName;
    request.buttons = TDialogButtons::OkCancel;
    request.icon = TDialogIcon::Warning;
    request.defaultResult = TDialogResult::Ok;
    request.unattendedResult = TDialogResult::Cancel;
    return UserDialogs().Ask(request, nullptr).result == TDialogResult::Ok;
}

bool ConfirmReadOnly(TLanguage& language, const QString& fileName, TWinHandle owner) {
    TDialogRequest request;
    request.text = language.Message("Image \"%s\" is read-only. Do you want to rotate it anyway?", {fileName});
    request.buttons = TDialogButtons::YesNo;
    request.icon = TDialogIcon::Warning;
    request.defaultResult = TDialogResult::Yes;
    request.unattendedResult = TDialogResult::No;
    return UserDialogs().Ask(request, owner).result == TDialogResult::Yes;
}

[[noreturn]] void ThrowUnableToRotate(TLanguage& language, const QString& fileName, const QString& reason) {
    const QString text = language.Message("Unable to rotate the image") + ": " +
                         FromNative(quill::FileNameOf(Native(fileName)));
    throw EQuillError(text, reason);
}

}  // namespace

void TransformImage(TLanguage& Language, const QString& FileName, TTransformCode Code, bool KeepTimeStamp,
                    bool MakeBackup, bool CropWarning, TWinHandle WinHandle) {
    // A code outside 1..5 becomes an EQuillError before any file is read or changed.
    if (!IsTransformCode(Code))
        throw EQuillError(QString("Assertion failure (units/common): transform code %1").arg(Code));
    const std::string path = Native(FileName);

    quill::FileTimes times;
    // Times are read before any change so the original stamps can be put back; if reading fails
    // they are simply not restored.
    const bool timesSaved = KeepTimeStamp && quill::ReadFileTimes(path, times);

    const quill::jpeg::ImageHeader header = quill::jpeg::ReadImageHeader(path);
    const uint16_t orientation = GetOrientationProperty(header);
    // Sizes that don't divide by the block size leave partial edge blocks: a 1000x750 image with
    // 8-pixel block height has 1000 % 16 = 8, so the crop question is asked when CropWarning is
    // set.
    const int blockHeight = IsBlockHeight8(FileName) ? 8 : 16;
    if ((header.width % 16 != 0 || header.height % blockHeight != 0) && CropWarning &&
        !ConfirmCrop(Language, FileName))
        return;

    // Derived from the orientation read before the file changes.
    const uint16_t newOrientation = OrientationAfterTransform(orientation, Code);

    bool readOnly = false;
    if (quill::ReadReadOnly(path, readOnly) && readOnly) {
        // With -s the read-only attribute is cleared without asking; otherwise a No answer,
        // including the unattended No, returns with the file unchanged.
        if (!FindCmdLineSwitch(ProgramArguments(), "s") && !ConfirmReadOnly(Language, FileName, WinHandle))
            return;
        if (const quill::FileResult cleared = quill::ClearReadOnly(path); !cleared)
            ThrowUnableToRotate(Language, FileName, QString::fromStdString(cleared.error));
    }

    if (MakeBackup) {
        // An existing backup is kept as it is; any other failure stops here,
        // before the photo is touched.
        const std::string backup = quill::BackupName(path);
        if (!quill::FileExists(backup))
            if (const quill::FileResult copied = quill::CopyFileNoReplace(path, backup);
                !copied && !quill::FileExists(backup))
                ThrowUnableToRotate(Language, FileName, QString::fromStdString(copied.error));
    }

    // The new orientation goes into the same replace as the new pixels: a
    // crash can never leave turned pixels with the old orientation, and a
    // failed transform leaves the file as it was.
    if (gflJpegLosslessTransformOrient(path.c_str(), static_cast<uint16_t>(Code), newOrientation) != 0)
        ThrowUnableToRotate(Language, FileName, QString::fromUtf8(gflLastError()));

    if (timesSaved)
        if (const quill::FileResult restored = quill::WriteFileTimes(path, times); !restored)
            throw EQuillError(QString::fromStdString(restored.error));

    // Cached thumbnails still show the old pixels, so they are dropped once the transform and the
    // time restore have succeeded.
    ForgetCachedThumbnails(FileName);
}

// ---- finding the JPEG files ----------------------------------------------------

namespace {

using FolderId = std::pair<dev_t, ino_t>;

bool HasJpegExtension(const QString& name) {
    // Only the last dot counts, so "a.jpg.txt" is rejected and "b.JPEG" is accepted.
    const int dot = name.lastIndexOf('.');
    if (dot < 0) return false;
    const QString ext = name.mid(dot);
    return ext.compare(".jpg", Qt::CaseInsensitive) == 0 || ext.compare(".jpeg", Qt::CaseInsensitive) == 0;
}

bool IsFolder(const std::string& path, FolderId* id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Device and inode identify a folder however it is reached, including through symbolic links.
    if (id) *id = {st.st_dev, st.st_ino};
    return true;
}

void FindJpegFilesIn(const QString& folder, QStringList& list, bool subfolders, std::set<FolderId>& entered) {
    const std::string nativeFolder = Native(folder);
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string rawName = entry->d_name;
        if (rawName == "." || rawName == "..") continue;
        const QString name = FromNative(rawName);
        // A name that does not round-trip through the locale could not be reopened through
        // Native(), so it is skipped with a warning.
        if (Native(name) != rawName) {
            qWarning("Skipped a file name that is not valid in this locale: %s/%s", nativeFolder.c_str(),
                     rawName.c_str());
            continue;
        }
        const QString path = folder + "/" + name;
        FolderId id;
        // Links and unknown types may still be folders, so stat, which follows links, decides;
        // entered.insert fails for a folder seen before, which stops link cycles from recursing
        // without end.
        const bool mayBeFolder = entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
        if (subfolders && mayBeFolder && IsFolder(nativeFolder + "/" + rawName, &id) && entered.insert(id).second)
            FindJpegFilesIn(path, list, subfolders, entered);
        if (HasJpegExtension(name)) list.append(path);
    }
    ::closedir(dir);
}

}  // namespace

void FindJpegFiles(const QString& Folder, QStringList& List, bool IncludeSubfolders) {
    std::set<FolderId> entered;
    FolderId root;
    // The root's id goes in first so a link back to it from inside the tree is not entered again.
    if (IsFolder(Native(Folder), &root)) entered.insert(root);
    FindJpegFilesIn(Folder, List, IncludeSubfolders, entered);
}

// ---- automatic rotation -------------------------------------------------------

namespace {

const QString kConfirmationGroup = QStringLiteral("Confirmations");
const QString kConfirmationValue = QStringLiteral("QuillonAutoRotateConfirmation");

// Like the shell's "don't show again" box: once ticked, the question is not
// asked again and the default answer (Yes) is taken.
bool ConfirmAutoRotate(TLanguage& language, int count) {
    TSettingsStore settings;
    if (settings.ReadBool(kConfirmationGroup, kConfirmationValue, false)) return true;
    TDialogRequest request;
    request.text = language.Message("%s has detected %u images that can be automatically transformed to normal orientation.",
                                    {kProgramName, unsigned(count)}) +
                   "\n\n" + language.Message("Would you like to transform them now?");
    request.caption = kProgramName;
    request.buttons = TDialogButtons::YesNo;
    request.icon = TDialogIcon::Question;
    request.defaultResult = TDialogResult::Yes;
    // With no person present this question answers Yes, unlike the crop and read-only questions,
    // which answer No.
    request.unattendedResult = TDialogResult::Yes;
    request.suppressText = language.Message("Do not show this message again");
    request.suppressWord = language.Message("always");
    const TDialogAnswer answer = UserDialogs().Ask(request, nullptr);
    if (answer.suppress) {
        // Flushed at once so the choice is stored before the transforms start.
        settings.WriteBool(kConfirmationGroup, kConfirmationValue, true);
        settings.Flush();
        return true;
    }
    return answer.result == TDialogResult::Yes;
}

QStringList SelectTurnedPhotos(const QStringList& files) {
    // One char per file rather than vector<bool>, so workers writing different indices never share
    // a bit-packed word.
    std::vector<char> turned(size_t(files.size()), 0);
    quill::ParallelFor(size_t(files.size()), [&](size_t i) {
        turned[i] = AutoRotateCode(GetImageOrientation(files[qsizetype(i)])) != 0;
    });
    QStringList selected;
    // The selection keeps the order of the folder walk, whatever order the workers finished in.
    for (int i = 0; i < files.size(); ++i)
        if (turned[size_t(i)]) selected.append(files[i]);
    return selected;
}

void ShowInformation(TLanguage& language) {
    TDialogRequest request;
    request.text = language.Message("%s has not detected any images that can be transformed automatically.",
                                    {kProgramName});
    request.caption = kProgramName;
    request.icon = TDialogIcon::Information;
    request.wrapAt = 50;
    UserDialogs().Show(request, nullptr);
}

}  // namespace

int CommonAutoRotate(const QString& Folder, bool IncludeSubfolders, TLanguage& Language, bool KeepTimeStamp,
                     bool MakeBackup, bool CropWarning, TWinHandle WinHandle) {
    // -s suppresses both the nothing-found note and the confirmation, so a silent run transforms
    // without asking.
    const bool silent = FindCmdLineSwitch(ProgramArguments(), "s");
    QStringList found;
    FindJpegFiles(Folder, found, IncludeSubfolders);
    const QStringList autoRotate = SelectTurnedPhotos(found);

    if (autoRotate.isEmpty()) {
        if (!silent) ShowInformation(Language);
        return 0;
    }
    // Declining returns 0, the same count as a run with no failures.
    if (!silent && !ConfirmAutoRotate(Language, int(autoRotate.size()))) return 0;

    QMutex errorsLock;
    QStringList errors;
    quill::ParallelFor(size_t(autoRotate.size()), [&](size_t i) {
        const QString& file = autoRotate[qsizetype(i)];
        // The orientation is read again because the file may have changed since it was selected.
        const TTransformCode code = AutoRotateCode(GetImageOrientation(file));
        if (code == 0) return;  // changed meanwhile
        // Every failure is caught so one file cannot stop the others; texts are appended under the
        // mutex because workers run at the same time.
        try {
            TransformImage(Language, file, code, KeepTimeStamp, MakeBackup, CropWarning, WinHandle);
        } catch (const EQuillError& e) {
            QMutexLocker lock(&errorsLock);
            errors.append(e.message());
        } catch (const std::exception& e) {
            QMutexLocker lock(&errorsLock);
            errors.append(QString::fromUtf8(e.what()));
        } catch (...) {
            QMutexLocker lock(&errorsLock);
            errors.append(Language.Message("Unable to rotate the image") + ": " + file);
        }
    });

    if (!errors.isEmpty()) {
        TDialogRequest request;
        request.text = errors.join('\n');
        request.icon = TDialogIcon::Error;
        // A silent run asks nothing, but a failure must not pass for success:
        // the errors still reach standard error.
        if (silent)
            MakeUnattendedDialogs()->Show(request, nullptr);
        else
            UserDialogs().Show(request, WinHandle);
    }
    // Counts failed files; 0 means all succeeded or none needed work.
    return int(errors.size());
}
