#include "common.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "Lang.h"
#include "batch_runner.h"
#include "desktop_files.h"
#include "errors.h"
#include "file_ops.h"
#include "file_read.h"
#include "native_path.h"
#include "photo_failure.h"
#include "quillxf.h"
#include "safe_replace.h"
#include "settings_schema.h"
#include "user_dialogs.h"
#include "window_module.h"

namespace {

using quill::Bytes;

using quill::NativePath;
using quill::PathFromNative;
using quill::RealPath;

const QString kProgramName = QStringLiteral("Quillon");

// Rows: orientation found (1..8); columns: transform code (1..7).
constexpr std::array<std::array<uint16_t, 7>, 8> kOrientationAfterTransform{{
    {1, 1, 1, 1, 1, 1, 1},
    {7, 4, 5, 3, 1, 6, 8},
    {6, 1, 8, 2, 4, 7, 5},
    {5, 2, 7, 1, 3, 8, 6},
    {2, 7, 4, 6, 8, 1, 3},
    {1, 8, 3, 5, 7, 2, 4},
    {4, 5, 2, 8, 6, 3, 1},
    {3, 6, 1, 7, 5, 4, 2},
}};

QStringList gProgramArguments;

}  // namespace

uint16_t OrientationAfterTransform(uint16_t found, TTransformCode code) {
    if (found < 1 || found > 8) return 0;
    return kOrientationAfterTransform[found - 1][size_t(TransformCodeNumber(code) - 1)];
}

std::optional<TTransformCode> AutoRotateCode(uint16_t orientation) {
    return AutoRotateCode(orientation, false);
}

// Each code is the one whose column of the table above holds 1 in the row
// of the orientation.
std::optional<TTransformCode> AutoRotateCode(uint16_t orientation, bool IncludeMirrored) {
    const auto mirrored = [IncludeMirrored](TTransformCode code) {
        return IncludeMirrored ? std::optional<TTransformCode>(code) : std::nullopt;
    };
    switch (orientation) {
        case 3:
            return TTransformCode::Rotate180;
        case 6:
            return TTransformCode::RotateRight;
        case 8:
            return TTransformCode::RotateLeft;
        case 2:
            return mirrored(TTransformCode::FlipHorizontal);
        case 4:
            return mirrored(TTransformCode::FlipVertical);
        case 5:
            return mirrored(TTransformCode::Transpose);
        case 7:
            return mirrored(TTransformCode::Transverse);
        default:
            return std::nullopt;
    }
}

// ---- command line ----------------------------------------------------------

bool FindCmdLineSwitch(const QStringList& arguments, const QString& name) {
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--")) break;
        if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') &&
            QString::compare(a.mid(1), name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace {

bool IsWindowSwitch(const QString& argument) {
    for (const char* name : {"dark", "openlastfolder"})
        if (argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/') &&
            QString::compare(argument.mid(1), QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

// Only a file or folder that exists opens the window: a mistyped switch
// ("quill dark") stays a usage error.
TWindowStart WindowStartOf(const QStringList& arguments) {
    TWindowStart start;
    bool switchesEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (!switchesEnded && a == QLatin1String("--")) {
            switchesEnded = true;
            continue;
        }
        if (!switchesEnded && IsWindowSwitch(a)) continue;
        const bool isSwitch = !switchesEnded && a.size() > 1 && a.startsWith(QLatin1Char('-'));
        if (isSwitch || !start.path.isEmpty() || !QFileInfo::exists(a)) return {};
        start.path = a;
    }
    start.window = true;
    return start;
}

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args.append(PathFromNative(argv[i]));
    return args;
}

void SetProgramArguments(const QStringList& arguments) { gProgramArguments = arguments; }
const QStringList& ProgramArguments() { return gProgramArguments; }

// ---- reading the header ------------------------------------------------------

uint16_t GetOrientationProperty(const quill::jpeg::ImageHeader& image) {
    return image.readable ? image.orientation : 0;
}

uint16_t GetImageOrientation(const QString& FileName) {
    return GetOrientationProperty(quill::jpeg::ReadImageHeader(NativePath(FileName)));
}

// ---- the desktop's pictures of a photo ------------------------------------------------------

namespace {

// Whether the desktop's cache holds pictures of the photo; the records of
// thumbnailers that failed on it go.
bool DesktopHoldsPicturesOf(const QString& fileName) {
    const quill::DesktopThumbnailCache cache;
    if (!cache.usable()) return false;
    bool held = false;
    for (const QByteArray& uri : quill::DesktopFileUris(fileName)) {
        const std::string name = quill::DesktopThumbnailName(uri);
        cache.ForgetFailures(name);
        held = held || !cache.SizesHolding(name).empty();
    }
    return held;
}

// Removes the pictures of a photo: where none can be made, stale ones at least go.
void ForgetDesktopPicturesOf(const QString& fileName) {
    const quill::DesktopThumbnailCache cache;
    for (const QByteArray& uri : quill::DesktopFileUris(fileName)) {
        const std::string name = quill::DesktopThumbnailName(uri);
        for (const quill::DesktopThumbnailSize& size : cache.SizesHolding(name)) cache.Remove(size, name);
    }
}

// The times a change sets where the photo's are not kept: the present,
// set explicitly, so that the pictures made before the change know them.
quill::FileTimes PresentTimes() {
    quill::FileTimes times;
    ::clock_gettime(CLOCK_REALTIME, &times.modification);
    times.access = times.modification;
    return times;
}

}  // namespace

// Qt's picture library is loaded only for a photo that a file manager has shown.
void BeforePhotoChange(const QString& FileName, const uint8_t* Content, size_t Size,
                       const timespec& Modification) {
    if (!DesktopHoldsPicturesOf(FileName)) return;
    if (const QuillStoreDesktopThumbnailsFn store = DesktopThumbnailsModule().store)
        store(&FileName, Content, Size, int64_t(Modification.tv_sec));
    else
        ForgetDesktopPicturesOf(FileName);
}

void AfterPhotoChanged(const QString& FileName) {
    if (!DesktopHoldsPicturesOf(FileName)) return;
    if (const QuillRefreshDesktopThumbnailsFn refresh = DesktopThumbnailsModule().refresh)
        refresh(&FileName);
    else
        ForgetDesktopPicturesOf(FileName);
}

// ---- writing the orientation ------------------------------------------------------

namespace {

constexpr size_t kHeaderBytes = 1024 * 1024;  // APPn segments are at most 64 KiB each

}  // namespace

void WriteExifOrientation(const QString& FileName, uint16_t Orientation, const quill::FileTimes* KeepTimes) {
    if (Orientation == 0) return;
    try {
        const std::string path = NativePath(FileName);
        Bytes head;
        if (!quill::ReadFilePrefix(path, kHeaderBytes, head)) return;
        const std::vector<quill::BytePatch> patches =
            quill::jpeg::PlanOrientationPatches(head.data(), head.size(), Orientation);
        if (patches.empty()) return;
        const quill::FileTimes times = KeepTimes ? *KeepTimes : PresentTimes();
        Bytes content;
        const bool announced = DesktopHoldsPicturesOf(FileName) && quill::ReadWholeFile(path, content);
        if (announced) {
            for (const quill::BytePatch& patch : patches)
                std::copy(patch.replacement.begin(), patch.replacement.end(),
                          content.begin() + long(patch.offset));
            BeforePhotoChange(FileName, content.data(), content.size(), times.modification);
        }
        if (!quill::PatchFileInPlace(path, patches, &times) && announced) AfterPhotoChanged(FileName);
    } catch (...) {
        // Gives up silently: a file it cannot walk keeps its orientation.
    }
}

// ---- the transform ------------------------------------------------------------

namespace {

QString ShownName(const QString& fileName) { return quill::DisplayPath(quill::FileNameOfPath(fileName)); }

bool ConfirmCrop(TLanguage& language, const QString& fileName) {
    const QString text = language.Message(
        "The image %s cannot be rotated fully lossless. Image may be cropped by up to 15 pixels "
        "for lossless rotation. Do you want to rotate it anyway?",
        {ShownName(fileName)});
    const DialogRequest request =
        DialogRequest::Question(text, DialogButtons::OkCancel, DialogResult::Ok, DialogResult::Cancel,
                                DialogIcon::Warning, kProgramName);
    return UserDialogs().Ask(request, nullptr).result == DialogResult::Ok;
}

bool ConfirmReadOnly(TLanguage& language, const QString& fileName, TWinHandle owner) {
    const QString text = language.Message("Image \"%s\" is read-only. Do you want to rotate it anyway?",
                                          {quill::DisplayPath(fileName)});
    const DialogRequest request = DialogRequest::Question(text, DialogButtons::YesNo, DialogResult::Yes,
                                                          DialogResult::No, DialogIcon::Warning);
    return UserDialogs().Ask(request, owner).result == DialogResult::Yes;
}

// The transform library's word that the new content is about to take the photo's place.
struct TAnnouncedChange {
    const QString* fileName;
    timespec modification;
    bool done;
};

void AnnounceTransformedContent(const unsigned char* content, size_t size, void* context) {
    auto* change = static_cast<TAnnouncedChange*>(context);
    change->done = true;
    try {
        BeforePhotoChange(*change->fileName, content, size, change->modification);
    } catch (...) {
        // The cache is only a cache: the photo changes all the same.
    }
}

[[noreturn]] void ThrowUnableToRotate(TLanguage& language, const QString& fileName, const QString& reason) {
    throw EQuillError::AboutFile(language.Message("Unable to rotate the image"), fileName, reason);
}

QString SystemReason(int errnum) { return QString::fromLocal8Bit(std::strerror(errnum)); }

// What stands between the program and a new content of the photo.
struct TWriteAccess {
    // Only the owner's missing write bit, which this user may lift after
    // asking: the photo's owner (or root) on a writable file system.
    bool readOnly = false;
    // Why the photo cannot be written at all (another owner's file, an ACL,
    // a read-only file system, an immutable file); 0 when it can.
    int deniedBy = 0;
    mode_t mode = 0;
};

TWriteAccess WriteAccessOf(const std::string& path) {
    TWriteAccess access;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        access.deniedBy = errno;
        return access;
    }
    access.mode = st.st_mode & 07777;
    const int writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    const bool ownBits = (st.st_mode & S_IWUSR) == 0;
    const bool mayLift = ::geteuid() == 0 || ::geteuid() == st.st_uid;
    if (ownBits && mayLift && (writable == 0 || writable == EACCES))
        access.readOnly = true;
    else
        access.deniedBy = writable;
    return access;
}

// Puts the photo's mode back unless the transform went through: a refused or
// failed transform leaves it exactly as it was.
class TModeRestorer {
public:
    TModeRestorer(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}
    ~TModeRestorer() {
        if (armed_) (void)::chmod(path_.c_str(), mode_);
    }
    void Arm() { armed_ = true; }
    void Disarm() { armed_ = false; }

private:
    std::string path_;
    mode_t mode_;
    bool armed_ = false;
};

}  // namespace

namespace {

TThumbnailResult ThumbnailResultOf(int state) {
    switch (state) {
        case QUILLXF_THUMBNAIL_TURNED:
            return TThumbnailResult::Turned;
        case QUILLXF_THUMBNAIL_NOT_JPEG:
            return TThumbnailResult::NotJpeg;
        case QUILLXF_THUMBNAIL_UNREADABLE:
            return TThumbnailResult::Unreadable;
        case QUILLXF_THUMBNAIL_NO_ROOM:
            return TThumbnailResult::NoRoom;
        case QUILLXF_THUMBNAIL_MISPLACED:
            return TThumbnailResult::Misplaced;
        default:
            return TThumbnailResult::None;
    }
}

}  // namespace

TTransformOutcome TransformImage(TLanguage& Language, const QString& FileName, TTransformCode Code,
                                 const TransformOptions& Options, TWinHandle WinHandle,
                                 TTransformDetails* Details) {
    const std::string path = NativePath(FileName);

    quill::FileTimes times;
    const bool timesSaved = Options.keepTimeStamp && quill::ReadFileTimes(path, times);

    const quill::jpeg::ImageHeader header = quill::jpeg::ReadImageHeader(path);
    const uint16_t orientation = GetOrientationProperty(header);
    // Asked exactly when this transform will trim edge pixels of the main image.
    if (Options.cropWarning && quill::jpeg::TransformTrimsEdges(header, Code) &&
        !ConfirmCrop(Language, FileName))
        return TTransformOutcome::CropDeclined;

    const uint16_t newOrientation = OrientationAfterTransform(orientation, Code);

    // A protection this user cannot lift is reported, never asked about.
    const TWriteAccess access = WriteAccessOf(path);
    if (access.deniedBy != 0) ThrowUnableToRotate(Language, FileName, SystemReason(access.deniedBy));
    TModeRestorer modeRestorer(path, access.mode);
    if (access.readOnly) {
        // A silent run lifts the protection without asking. The window asks
        // unless it was started with -s beside -openlastfolder.
        if (!Options.silent && !ConfirmReadOnly(Language, FileName, WinHandle))
            return TTransformOutcome::ReadOnlyDeclined;
        modeRestorer.Arm();
        if (const quill::FileResult cleared = quill::ClearReadOnly(path); !cleared)
            ThrowUnableToRotate(Language, FileName, QString::fromStdString(cleared.error));
    }

    if (Options.makeBackup) {
        // An existing backup is kept as it is; any other failure stops here,
        // before the photo is touched.
        const std::string backup = quill::BackupName(path);
        if (!quill::FileExists(backup))
            if (const quill::FileResult copied = quill::CopyFileNoReplace(path, backup);
                !copied && !quill::FileExists(backup))
                ThrowUnableToRotate(Language, FileName, QString::fromStdString(copied.error));
    }

    // The new orientation and the kept times go into the same replace as the
    // new pixels: a crash can never leave turned pixels with the old
    // orientation or with today's time, and a failed transform leaves the
    // file as it was.
    const quill::FileTimes setTimes = timesSaved ? times : PresentTimes();
    TAnnouncedChange announced{&FileName, setTimes.modification, false};
    const quill::xf::TransformResult turned = quill::xf::TransformFileInPlace(
        path, Code, newOrientation, &setTimes, &AnnounceTransformedContent, &announced);
    if (!turned) {
        if (announced.done) AfterPhotoChanged(FileName);
        // A damaged or unusual photo is described in the person's words;
        // the file system's failures keep the system's.
        const QString cause = PhotoFailureText(Language, turned.cause);
        ThrowUnableToRotate(Language, FileName,
                            cause.isEmpty() ? QString::fromStdString(turned.error) : cause);
    }
    // Done: the write protection that the person agreed to lift stays lifted.
    modeRestorer.Disarm();
    const TThumbnailResult thumbnail = ThumbnailResultOf(turned.thumbnail);

    // Not read again, so that its access time stays the one kept.
    const quill::jpeg::FrameSize frame = quill::jpeg::TransformedFrameSize(
        header.width, header.height, header.mcuWidth, header.mcuHeight, Code);
    std::vector<TSidecarResult> sidecars =
        UpdateSidecars(FileName, Code, {newOrientation, frame.width, frame.height}, Options.keepTimeStamp);
    if (Details) *Details = {thumbnail, std::move(sidecars)};
    return TTransformOutcome::Done;
}

// ---- finding the JPEG files ----------------------------------------------------

namespace {

using FolderId = std::pair<dev_t, ino_t>;

bool HasJpegExtension(const QString& name) {
    const int dot = name.lastIndexOf('.');
    if (dot < 0) return false;
    const QString ext = name.mid(dot);
    return ext.compare(".jpg", Qt::CaseInsensitive) == 0 || ext.compare(".jpeg", Qt::CaseInsensitive) == 0;
}

bool IsInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

struct TFileSearch {
    QStringList& list;
    const TJpegSearchOptions& options;
    std::vector<std::string> excludePatterns;  // as the file system's bytes
    QStringList* foldersWithLeftovers;
    std::string rootReal;  // the folder given, every link resolved
    std::set<FolderId> entered;
};

// `relative` is the entry's path within the folder searched.
bool IsLeftOut(const TFileSearch& search, const std::string& name, const std::string& relative) {
    if (search.options.skipHidden && name[0] == '.') return true;
    for (const std::string& pattern : search.excludePatterns)
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0 ||
            ::fnmatch(pattern.c_str(), relative.c_str(), FNM_PATHNAME) == 0)
            return true;
    return false;
}

bool IsLeftoverName(const std::string& name) {
    return name.compare(0, std::strlen(quill::kTempPrefix), quill::kTempPrefix) == 0;
}

// Whether the entry is a subfolder to enter. A link is followed only to a
// folder inside the one given: a link to "/" must not take a folder run
// across the whole machine.
bool IsSubfolderToEnter(TFileSearch& search, const std::string& path, unsigned char type, FolderId& id) {
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (!IsInside(RealPath(path), search.rootReal)) return false;
    } else if (!S_ISDIR(st.st_mode)) {
        return false;
    }
    id = {st.st_dev, st.st_ino};
    return true;
}

// `relativeFolder`: the folder's path within the one searched ("" for that one).
void FindJpegFilesIn(TFileSearch& search, const QString& folder, const std::string& relativeFolder) {
    if (search.options.onFolder) search.options.onFolder(folder);
    const std::string nativeFolder = NativePath(folder);
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return;
    bool leftovers = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string rawName = entry->d_name;
        if (rawName == "." || rawName == "..") continue;
        leftovers = leftovers || IsLeftoverName(rawName);
        const std::string relative = relativeFolder.empty() ? rawName : relativeFolder + "/" + rawName;
        if (IsLeftOut(search, rawName, relative)) continue;
        const QString name = PathFromNative(rawName);
        const QString path = folder + "/" + name;
        FolderId id;
        if (search.options.includeSubfolders &&
            IsSubfolderToEnter(search, nativeFolder + "/" + rawName, entry->d_type, id) &&
            search.entered.insert(id).second)
            FindJpegFilesIn(search, path, relative);
        if (HasJpegExtension(name)) search.list.append(path);
    }
    ::closedir(dir);
    if (leftovers && search.foldersWithLeftovers) search.foldersWithLeftovers->append(folder);
}

}  // namespace

void FindJpegFiles(const QString& Folder, QStringList& List, bool IncludeSubfolders) {
    FindJpegFiles(Folder, List, IncludeSubfolders, nullptr);
}

void FindJpegFiles(const QString& Folder, QStringList& List, bool IncludeSubfolders,
                   QStringList* FoldersWithLeftovers) {
    TJpegSearchOptions options;
    options.includeSubfolders = IncludeSubfolders;
    FindJpegFiles(Folder, List, options, FoldersWithLeftovers);
}

void FindJpegFiles(const QString& Folder, QStringList& List, const TJpegSearchOptions& Options,
                   QStringList* FoldersWithLeftovers) {
    TFileSearch search{List, Options, {}, FoldersWithLeftovers, RealPath(NativePath(Folder)), {}};
    for (const QString& pattern : Options.excludePatterns)
        search.excludePatterns.push_back(NativePath(pattern));
    struct stat st {};
    if (search.rootReal.empty() || ::stat(search.rootReal.c_str(), &st) != 0) return;
    search.entered.insert({st.st_dev, st.st_ino});
    FindJpegFilesIn(search, Folder, {});
}

TJpegSearchOptions StoredJpegSearchOptions(bool IncludeSubfolders) {
    const SettingsStore store;
    TJpegSearchOptions options;
    options.includeSubfolders = IncludeSubfolders;
    options.excludePatterns = store.Read(quill::settings::kExcludePatterns);
    options.skipHidden = store.Read(quill::settings::kSkipHidden);
    return options;
}

QStringList UniquePhotos(const QStringList& Files) {
    std::set<FolderId> seen;
    QStringList unique;
    for (const QString& file : Files) {
        struct stat st {};
        if (::stat(NativePath(file).c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        unique.append(file);
    }
    return unique;
}

// ---- where interrupted runs left their files ---------------------------------

QString FolderOfFile(const QString& FileName) {
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : FileName.left(slash);
}

QString FolderToRecoverFor(const QString& FileName) {
    const std::string real = RealPath(NativePath(FileName));
    if (real.empty()) return {};
    return PathFromNative(real.substr(0, std::max<size_t>(1, real.rfind('/'))));
}

// ---- automatic rotation -------------------------------------------------------

namespace {

// Like the shell's "don't show again" box: once ticked, the question is not
// asked again and the default answer (Yes) is taken.
bool ConfirmAutoRotate(TLanguage& language, int count) {
    SettingsStore store;
    if (store.Read(quill::settings::kAutoRotateConfirmed)) return true;
    DialogRequest request = AutoRotateConfirmation(language, kProgramName, count);
    // A script that asks for an automatic rotation wants it.
    request.unattendedResult = DialogResult::Yes;
    request.suppressText = language.Message("Do not show this message again");
    request.suppressWord = language.Message("always");
    const DialogAnswer answer = UserDialogs().Ask(request, nullptr);
    if (answer.suppress) {
        store.Write(quill::settings::kAutoRotateConfirmed, true);
        store.Flush();
        return true;
    }
    return answer.result == DialogResult::Yes;
}

// `file` as named within `folder` ("sub/IMG_0001.jpg").
QString RelativePath(const QString& folder, const QString& file) {
    QString prefix = folder;
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    return file.startsWith(prefix) ? file.mid(prefix.size()) : file;
}

// "photos/" is searched as "photos", so that its files read "photos/a.jpg".
QString WithoutTrailingSlashes(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// One photo met by the automatic rotation, and what becomes of it.
struct TAutoRotatePhoto {
    QString file;
    uint16_t orientation = 0;
    std::optional<TTransformCode> code;  // none: left as it is, for `skip`
    quill::jpeg::TrimmedEdges trim;      // what `code` trims
    TSkipReason skip = TSkipReason::NoOrientation;
    QString sameAs;  // the name it was met under first
};

TSkipReason WhyNotTurned(uint16_t orientation) {
    if (orientation == 1) return TSkipReason::Upright;
    if (orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7)
        return TSkipReason::Mirrored;
    return TSkipReason::NoOrientation;
}

// Decides for each file, the orientations read in parallel. A photo under
// several names (hard links, links to files) counts under the first, so
// that it is turned once and never from two threads at a time.
std::vector<TAutoRotatePhoto> PlanAutoRotate(const QStringList& files, bool skipBackupCopies,
                                             bool includeMirrored, TRunReport& report) {
    std::vector<TAutoRotatePhoto> plan(size_t(files.size()));
    std::vector<size_t> toRead;
    for (size_t i = 0; i < plan.size(); ++i) {
        TAutoRotatePhoto& photo = plan[i];
        photo.file = files[qsizetype(i)];
        if (!HasJpegExtension(quill::FileNameOfPath(photo.file)))
            photo.skip = TSkipReason::NotJpegName;
        else if (skipBackupCopies && IsBackupCopy(photo.file))
            photo.skip = TSkipReason::BackupCopy;
        else
            toRead.push_back(i);
    }
    // One look per file: the header read also tells which file it is, so
    // that a photo under several names is turned once, under the first.
    std::vector<std::pair<uint64_t, uint64_t>> identities(plan.size());
    std::atomic<size_t> read{0};
    quill::BatchRunner().Run(toRead.size(), [&](size_t k) {
        TAutoRotatePhoto& photo = plan[toRead[k]];
        const quill::jpeg::ImageHeader header =
            quill::jpeg::ReadImageHeader(NativePath(photo.file), &identities[toRead[k]]);
        photo.orientation = GetOrientationProperty(header);
        photo.code = AutoRotateCode(photo.orientation, includeMirrored);
        if (photo.code)
            photo.trim = quill::jpeg::TransformTrim(header, *photo.code);
        else
            photo.skip = WhyNotTurned(photo.orientation);
        report.Progress(TRunPhase::Reading, ++read, toRead.size(), FolderOfFile(photo.file));
    });
    std::map<std::pair<uint64_t, uint64_t>, QString> firstNames;
    for (size_t i : toRead) {
        if (identities[i] == std::pair<uint64_t, uint64_t>{0, 0}) continue;
        const auto [first, isNew] = firstNames.emplace(identities[i], plan[i].file);
        if (isNew) continue;
        plan[i].code.reset();
        plan[i].skip = TSkipReason::SamePhoto;
        plan[i].sameAs = first->second;
    }
    return plan;
}

// The photos of the targets, and the folders where interrupted runs may
// have left files.
struct TAutoRotateTargets {
    QStringList files;
    QStringList leftovers;
    bool anyFound = false;
    int missing = 0;
};

TAutoRotateTargets FindAutoRotateTargets(const QStringList& targets, const TAutoRotateOptions& options,
                                         TLanguage& language, TRunReport& report) {
    TAutoRotateTargets found;
    TJpegSearchOptions search = options.search;
    search.onFolder = [&](const QString& folder) {
        report.Progress(TRunPhase::Searching, size_t(found.files.size()), 0, folder);
    };
    QSet<QString> photoFolders;
    for (const QString& target : targets) {
        const std::string native = NativePath(target);
        if (quill::DirectoryExists(native)) {
            found.anyFound = true;
            FindJpegFiles(WithoutTrailingSlashes(target), found.files, search, &found.leftovers);
        } else if (quill::FileExists(native)) {
            found.anyFound = true;
            found.files.append(target);
            const QString folder = FolderToRecoverFor(target);
            if (!folder.isEmpty() && !photoFolders.contains(folder)) {
                photoFolders.insert(folder);
                found.leftovers.append(folder);
            }
        } else {
            ++found.missing;
            UserDialogs().Show(DialogRequest::Notice(language.Message("Cannot open \"%s\". Invalid folder.",
                                                                      {quill::DisplayPath(target)}),
                                                     DialogIcon::Error),
                               nullptr);
        }
    }
    return found;
}

TSkipReason SkipReasonOf(TTransformOutcome outcome) {
    return outcome == TTransformOutcome::CropDeclined ? TSkipReason::CropDeclined
                                                      : TSkipReason::ReadOnlyDeclined;
}

// What turning the photos upright came to.
struct TTurnedUpright {
    QStringList errors;    // each naming its photo
    QStringList warnings;  // sidecars left alone or not written
    int failures = 0;      // photos that failed, or whose sidecar could not be written
};

// Turns the photos upright in parallel; the errors name each photo as
// `shownName` gives it.
TTurnedUpright TurnUpright(const QStringList& photos, const TAutoRotateOptions& options,
                           const std::function<QString(const QString&)>& shownName, TLanguage& language,
                           const TransformOptions& transform, TWinHandle winHandle) {
    TRunReport& report = options.report ? *options.report : NoRunReport();
    QMutex outcomeLock;
    TTurnedUpright outcome;
    const auto addError = [&](const QString& line) {
        QMutexLocker lock(&outcomeLock);
        outcome.errors.append(line);
        ++outcome.failures;
    };
    const auto addWarnings = [&](const QStringList& lines, bool failed) {
        QMutexLocker lock(&outcomeLock);
        outcome.warnings.append(lines);
        outcome.failures += failed;
    };
    std::atomic<size_t> done{0};
    const size_t total = size_t(photos.size());
    quill::BatchRunner().Run(total, [&](size_t i) {
        const QString& file = photos[qsizetype(i)];
        report.Progress(TRunPhase::Turning, done, total, FolderOfFile(file));
        const uint16_t orientation = GetImageOrientation(file);
        const std::optional<TTransformCode> code = AutoRotateCode(orientation, options.includeMirrored);
        try {
            if (!code) {
                if (options.verbose) report.Line(SkippedLine(language, file, TSkipReason::ChangedMeanwhile));
            } else {
                TTransformDetails details;
                const TTransformOutcome turned =
                    TransformImage(language, file, *code, transform, winHandle, &details);
                if (options.verbose && turned == TTransformOutcome::Done) {
                    report.Line(TurnedUprightLine(language, file, orientation, *code));
                    for (const QString& line : DetailLines(language, file, details)) report.Line(line);
                } else if (options.verbose) {
                    report.Line(SkippedLine(language, file, SkipReasonOf(turned)));
                }
                // A sidecar left stale is told of; --verbose has told already.
                addWarnings(options.verbose ? QStringList() : SidecarProblems(language, file, details),
                            AnySidecarFailed(details));
            }
        } catch (...) {
            addError(DescribeTransformFailure(std::current_exception(), language, file, shownName(file)));
        }
        report.Progress(TRunPhase::Turning, ++done, total, FolderOfFile(file));
    });
    return outcome;
}

}  // namespace

bool IsBackupCopy(const QString& FileName) {
    const QString name = quill::FileNameOfPath(FileName);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.left(dot)).endsWith(QLatin1String("_BACKUP"), Qt::CaseInsensitive);
}

std::vector<TAutoRotateCandidate> PhotosToAutoRotate(const QStringList& Files, bool SkipBackupCopies,
                                                     bool IncludeMirrored) {
    std::vector<TAutoRotateCandidate> selected;
    for (const TAutoRotatePhoto& photo :
         PlanAutoRotate(Files, SkipBackupCopies, IncludeMirrored, NoRunReport()))
        if (photo.code) selected.push_back({photo.file, photo.orientation, *photo.code, photo.trim});
    return selected;
}

DialogRequest AutoRotateNothingToDo(TLanguage& Language, const QString& Caption) {
    DialogRequest request = DialogRequest::Notice(
        Language.Message("%s has not detected any images that can be transformed automatically.", {Caption}),
        DialogIcon::Information, Caption);
    request.wrapAt = 50;
    return request;
}

DialogRequest AutoRotateConfirmation(TLanguage& Language, const QString& Caption, int Count) {
    const QString text =
        Language.Message(
            "%s has detected %u images that can be automatically transformed to normal orientation.",
            {Caption, unsigned(Count)}) +
        QStringLiteral("\n\n") + Language.Message("Would you like to transform them now?");
    return DialogRequest::Question(text, DialogButtons::YesNo, DialogResult::Yes, DialogResult::No,
                                   DialogIcon::Question, Caption);
}

int CommonAutoRotate(const QStringList& Targets, const TAutoRotateOptions& Options, TLanguage& Language,
                     const TransformOptions& Transform, TWinHandle WinHandle) {
    const bool silent = Transform.silent;
    TRunReport& report = Options.report ? *Options.report : NoRunReport();
    const TAutoRotateTargets found = FindAutoRotateTargets(Targets, Options, Language, report);
    // What an interrupted run left comes first, so that the photos are read
    // as they really are; a dry run leaves even that alone.
    if (!Options.dryRun) RecoverAndReport(found.leftovers, Language, WinHandle);
    const std::vector<TAutoRotatePhoto> plan =
        PlanAutoRotate(found.files, false, Options.includeMirrored, report);

    QStringList autoRotate;
    for (const TAutoRotatePhoto& photo : plan) {
        if (photo.code)
            autoRotate.append(photo.file);
        else if (Options.verbose)
            report.Line(SkippedLine(Language, photo.file, photo.skip, photo.orientation, photo.sameAs));
    }
    if (autoRotate.isEmpty()) {
        if (!silent && found.anyFound)
            UserDialogs().Show(AutoRotateNothingToDo(Language, kProgramName), nullptr);
        return found.missing;
    }
    if (Options.dryRun) {
        for (const TAutoRotatePhoto& photo : plan)
            if (photo.code)
                report.Line(WouldTurnUprightLine(Language, photo.file, photo.orientation, *photo.code));
        return found.missing;
    }
    if (!silent && !ConfirmAutoRotate(Language, int(autoRotate.size()))) {
        if (Options.verbose)
            for (const QString& file : autoRotate)
                report.Line(SkippedLine(Language, file, TSkipReason::NotConfirmed));
        return found.missing;
    }

    // Two IMG_0001.jpg in different subfolders must be told apart: by their
    // path within the one folder given, or as found among several.
    const auto shownName = [&](const QString& file) {
        return Targets.size() == 1 ? RelativePath(WithoutTrailingSlashes(Targets[0]), file) : file;
    };
    const TTurnedUpright turned = TurnUpright(autoRotate, Options, shownName, Language, Transform, WinHandle);
    for (const auto& [texts, icon] :
         {std::pair{turned.errors, DialogIcon::Error}, std::pair{turned.warnings, DialogIcon::Warning}}) {
        if (texts.isEmpty()) continue;
        const DialogRequest request = DialogRequest::Notice(texts.join('\n'), icon);
        // A silent run asks nothing, but a failure must not pass for success:
        // the errors still reach standard error.
        if (silent)
            MakeUnattendedDialogs()->Show(request, nullptr);
        else
            UserDialogs().Show(request, WinHandle);
    }
    return found.missing + turned.failures;
}

int CommonAutoRotate(const QString& Folder, bool IncludeSubfolders, TLanguage& Language,
                     const TransformOptions& Transform, TWinHandle WinHandle) {
    TAutoRotateOptions options;
    options.search.includeSubfolders = IncludeSubfolders;
    return CommonAutoRotate(QStringList{Folder}, options, Language, Transform, WinHandle);
}
