/*
 * Finds the URIs under which file managers keep pictures of a file, names the picture from a URI,
 * and reads and writes the shared thumbnail cache through folder descriptors. The cache opens its
 * root once into fd_. Every method then reopens the folder it needs from fd_ through
 * OpenOwnFolder, which refuses links, folders of other users and folders writable by group or
 * others. Names inside are reached relative to that descriptor with no-follow flags. If the root
 * was refused, fd_ stays -1 and every openat on it fails, so the methods find nothing and Store
 * reports failure.
 */
#include "desktop_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <random>

#include "native_path.h"
#include "safe_replace_internal.h"

namespace {

using quill::detail::Fd;

std::string AbsolutePath(const std::string& path) {
    // A relative path is only joined to the working directory, not resolved: "a/../b" keeps its
    // "..". If getcwd fails, the relative path is returned unchanged.
    if (!path.empty() && path[0] == '/') return path;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) + "/" + path : path;
}

// A folder of the cache, opened without following a link, and only when it
// is this user's own: a folder that others can write to may hold anything.
// Returns its descriptor, or -1.
int OpenOwnFolder(int parent, const char* name) {
    // O_NOFOLLOW makes openat fail when the name is a link, and O_DIRECTORY makes it fail on
    // anything that is not a folder.
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // A folder with mode 0775 has S_IWGRP set and is refused; 0700 and 0755 pass.
    if (folder >= 0 && ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return folder;
    if (folder >= 0) ::close(folder);
    return -1;
}

bool HoldsPicture(int folder, const std::string& name) {
    struct stat st {};
    // A link under the picture's name counts as no picture, even one that points at a regular
    // file.
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// A free name for the temporary file beside the picture.
std::string TemporaryName(const std::string& name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // sizeof counts the terminating NUL, so the range is 0..35, the indices of the 36 letters and
    // digits.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    // For example, "abc.png" becomes "abc.png.quill-" followed by six random letters or digits.
    std::string result = name + ".quill-";
    for (int i = 0; i < 6; ++i) result += kLetters[pick(random)];
    return result;
}

}  // namespace

QByteArray DesktopFileUri(const QString& filePath) {
    // GLib's own escaping: a file manager's cache entry is found only under
    // exactly its URI (names with "[", ";", "#", "%" or blanks included).
    gchar* uri = g_filename_to_uri(AbsolutePath(quill::NativePath(filePath)).c_str(), nullptr, nullptr);
    // When GLib returns null, the result is empty.
    if (!uri) return {};
    QByteArray result(uri);
    g_free(uri);
    return result;
}

namespace quill {

std::vector<QByteArray> DesktopFileUris(const QString& filePath) {
    std::vector<QByteArray> uris;
    if (QByteArray glib = DesktopFileUri(filePath); !glib.isEmpty()) uris.push_back(std::move(glib));
    // Qt's file names are UTF-8: a name that is not has no KDE URI of its own.
    const std::string native = NativePath(filePath);
    // Bytes that decode and re-encode to themselves are valid UTF-8. Invalid bytes are replaced
    // while decoding, so the comparison fails for them.
    if (QString::fromUtf8(native.data(), qsizetype(native.size())).toUtf8().toStdString() == native) {
        // canonicalFilePath is empty for a file that does not exist, and then no KDE URI is added.
        const QString canonical = QFileInfo(filePath).canonicalFilePath();
        const QByteArray kde =
            canonical.isEmpty()
                ? QByteArray()
                : QUrl::fromLocalFile(canonical).toEncoded(QUrl::RemovePassword | QUrl::FullyEncoded);
        // A KDE URI equal to GLib's byte for byte is not added a second time.
        if (!kde.isEmpty() && std::find(uris.begin(), uris.end(), kde) == uris.end()) uris.push_back(kde);
    }
    return uris;
}

std::string DesktopThumbnailName(const QByteArray& uri) {
    // The 16-byte MD5 becomes 32 hex characters; with ".png" the name has 36.
    return QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex().toStdString() + ".png";
}

DesktopThumbnailCache::DesktopThumbnailCache()
    : DesktopThumbnailCache(NativePath(
          QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails")) {}

DesktopThumbnailCache::DesktopThumbnailCache(const std::string& folder) {
    fd_ = OpenOwnFolder(AT_FDCWD, folder.c_str());
}

DesktopThumbnailCache::~DesktopThumbnailCache() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<DesktopThumbnailSize> DesktopThumbnailCache::SizesHolding(const std::string& name) const {
    std::vector<DesktopThumbnailSize> sizes;
    for (const DesktopThumbnailSize& size : kDesktopThumbnailSizes) {
        // Sizes are checked in kDesktopThumbnailSizes order, from normal to xx-large. A size
        // folder that is missing or refused is skipped.
        const Fd folder(OpenOwnFolder(fd_, size.folder));
        if (folder.valid() && HoldsPicture(folder.get(), name)) sizes.push_back(size);
    }
    return sizes;
}

FileResult DesktopThumbnailCache::Store(const DesktopThumbnailSize& size, const std::string& name,
                                        const QByteArray& png) const {
    const std::string where = std::string("thumbnails/") + size.folder;
    const Fd folder(OpenOwnFolder(fd_, size.folder));
    if (!folder.valid()) return FileResult::Failure("not a folder of this user's own: " + where);
    std::string temporary;
    Fd file;
    // Up to 100 random names are tried. O_EXCL fails with EEXIST when a name is taken, which moves
    // on to the next try; any other error ends the loop at once.
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = TemporaryName(name);
        file.reset(::openat(folder.get(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() && errno != EEXIST) return FileResult::FromErrno("create a file in", where, errno);
    }
    // Here all 100 names were taken.
    if (!file.valid()) return FileResult::FromErrno("create a file in", where, EEXIST);
    int errnum = detail::WriteAllAt(file.get(), reinterpret_cast<const unsigned char*>(png.constData()),
                                    size_t(png.size()), 0);
    // A close error is kept only when the write succeeded, so the first error is the one reported.
    if (const int closed = file.Close(); errnum == 0) errnum = closed;
    // A link or anything else planted under the name is replaced, never followed.
    if (errnum == 0 && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0)
        errnum = errno;
    if (errnum == 0) return FileResult::Success();
    (void)::unlinkat(folder.get(), temporary.c_str(), 0);
    return FileResult::FromErrno("write", where + "/" + name, errnum);
}

void DesktopThumbnailCache::Remove(const DesktopThumbnailSize& size, const std::string& name) const {
    const Fd folder(OpenOwnFolder(fd_, size.folder));
    if (folder.valid()) (void)::unlinkat(folder.get(), name.c_str(), 0);
}

void DesktopThumbnailCache::ForgetFailures(const std::string& name) const {
    const Fd fail(OpenOwnFolder(fd_, "fail"));
    if (!fail.valid()) return;
    // Listed through its own descriptor: the folder read is the one checked.
    const int listed = ::fcntl(fail.get(), F_DUPFD_CLOEXEC, 0);
    DIR* list = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!list) {
        if (listed >= 0) ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(list)) {
        // This skips ".", ".." and any hidden entry.
        if (entry->d_name[0] == '.') continue;
        // Only folders of this user's own are entered; files and links in fail are skipped.
        const Fd thumbnailer(OpenOwnFolder(fail.get(), entry->d_name));
        if (thumbnailer.valid()) (void)::unlinkat(thumbnailer.get(), name.c_str(), 0);
    }
    ::closedir(list);
}

}  // namespace quill
