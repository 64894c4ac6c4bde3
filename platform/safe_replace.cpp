/*
 * Replaces, patches, reads and copies files so that a failure leaves the old content in place
 * wherever the chosen method allows. SafeReplaceFile resolves the path and usually writes a
 * temporary file in the same folder. That file gets the original's owner, extended attributes,
 * mode and, on request, its times, is flushed, and is then renamed over the original. For a file
 * with several hard links it instead reserves space and overwrites the content in place. System
 * calls that tests may fail go through Checked, which consumes a fault armed by testhooks::FailAt
 * at most once. Fd closes on destruction, and TempFile unlinks its file unless released.
 */
#include "safe_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "safe_replace_testhooks.h"

namespace quill {

// mkostemp fills in the six X's after this prefix.
const char* const kTempPrefix = ".quill-";

namespace {

// Covers both the GNU and the POSIX flavour of strerror_r.
[[maybe_unused]] const char* PickErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* PickErrorText(const char* result, const char*) { return result; }

std::string ErrorText(int errnum) {
    char buffer[256] = {};
    return PickErrorText(strerror_r(errnum, buffer, sizeof buffer), buffer);
}

}  // namespace

FileResult FileResult::FromErrno(const std::string& step, const std::string& path, int errnum) {
    return Failure(step + " " + path + ": " + ErrorText(errnum));
}

// ---------------------------------------------------------------------------
// Fault injection for the tests.

namespace {

// The atomic flag lets InjectedFault return without locking while nothing is armed; the mutex
// guards the step name and errno.
std::atomic<bool> gFaultArmed{false};
std::mutex gFaultMutex;
std::string gFaultStep;
int gFaultErrno = 0;

}  // namespace

namespace testhooks {

void FailAt(const char* step, int errnum) {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    // An errnum of 0 disarms, which ClearFaults relies on.
    gFaultStep = errnum ? step : "";
    gFaultErrno = errnum;
    gFaultArmed.store(errnum != 0, std::memory_order_release);
}

void ClearFaults() { FailAt("", 0); }

}  // namespace testhooks

namespace detail {

int InjectedFault(const char* step) {
    if (!gFaultArmed.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(gFaultMutex);
    // A fault fires once, at the first call naming its step, and is cleared by firing.
    if (gFaultStep != step) return 0;
    const int errnum = gFaultErrno;
    gFaultStep.clear();
    gFaultErrno = 0;
    gFaultArmed.store(false, std::memory_order_release);
    return errnum;
}

}  // namespace detail

namespace {

// Runs a system call unless a test armed a fault for its step.
template <typename Call>
auto Checked(const char* step, Call call) -> decltype(call()) {
    // The real call is not made at all. The -1 converts to the call's own return type, such as a
    // descriptor, ssize_t or int.
    if (const int errnum = detail::InjectedFault(step)) {
        errno = errnum;
        return -1;
    }
    return call();
}

// ---------------------------------------------------------------------------
// Small building blocks; each returns 0 or an errno.

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // close() can report a failed delayed write, so its result counts.
    int Close() {
        // The descriptor is marked closed before close runs, so the destructor never closes it a
        // second time, even when close fails.
        const int fd = fd_;
        fd_ = -1;
        int result = ::close(fd);
        if (const int injected = detail::InjectedFault("close")) {
            errno = injected;
            result = -1;
        }
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int WriteAllAt(int fd, const unsigned char* data, size_t size, off_t offset) {
    while (size > 0) {
        size_t chunk = size;
        if (const int errnum = detail::InjectedFault("short write")) {
            chunk = std::max<size_t>(size / 2, 1);
            testhooks::FailAt("write", errnum);
        }
        const ssize_t written = Checked("write", [&] { return ::pwrite(fd, data, chunk, offset); });
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;  // would loop forever otherwise
        data += written;
        size -= size_t(written);
        offset += written;
    }
    return 0;
}

// Fills the whole buffer from `offset`; a file that ends early gives ENODATA.
int ReadAllAt(int fd, unsigned char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t got = Checked("read", [&] { return ::pread(fd, data, size, offset); });
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A zero read here means the file ended before the range was filled.
        if (got == 0) return ENODATA;
        data += got;
        size -= size_t(got);
        offset += got;
    }
    return 0;
}

int Fsync(int fd) { return Checked("fsync", [&] { return ::fsync(fd); }) == 0 ? 0 : errno; }

int SetTimes(int fd, const struct stat& st) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return Checked("times", [&] { return ::futimens(fd, times); }) == 0 ? 0 : errno;
}

int SetMode(int fd, const struct stat& st) {
    // The mask keeps the permission, set-id and sticky bits only.
    return Checked("chmod", [&] { return ::fchmod(fd, st.st_mode & 07777); }) == 0 ? 0 : errno;
}

// Gives the file the original's owner; someone who may not give files away
// keeps at least the group when he belongs to it.
int SetOwner(int fd, const struct stat& st) {
    if (Checked("chown", [&] { return ::fchown(fd, st.st_uid, st.st_gid); }) == 0) return 0;
    if (errno != EPERM) return errno;
    // Second attempt: the owner is left as it is (uid -1) and only the group is set. If that is
    // refused too, the file keeps its current owner and the replace goes on.
    if (::fchown(fd, uid_t(-1), st.st_gid) == 0 || errno == EPERM) return 0;
    return errno;
}

int ListXattrs(int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        // A filesystem without extended attributes counts as having none.
        if (size < 0) return errno == ENOTSUP ? 0 : errno;
        if (size == 0) return 0;
        std::string buffer(size_t(size), '\0');
        const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A list that grew between the two calls triggers a new size query.
            if (errno == ERANGE) continue;  // grew meanwhile
            return errno;
        }
        // Names are separated by NUL bytes. Empty pieces are skipped, and a last name without a
        // NUL ends at got.
        for (size_t start = 0; start < size_t(got);) {
            const size_t end = buffer.find('\0', start);
            const size_t stop = end == std::string::npos ? size_t(got) : std::min(end, size_t(got));
            if (stop > start) names.push_back(buffer.substr(start, stop - start));
            start = stop + 1;
        }
        return 0;
    }
}

int GetXattr(int fd, const std::string& name, std::string& value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return errno;
        value.assign(size_t(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0) {
            if (errno == ERANGE) continue;
            return errno;
        }
        value.resize(size_t(got));
        return 0;
    }
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Copies every extended attribute we can read (user data, the access ACL,
// security labels). A filesystem that takes none of them is fine; losing
// only some is not. On failure `failedName` names the attribute.
int CopyXattrs(int from, int to, std::string& failedName) {
    std::vector<std::string> names;
    if (const int errnum = ListXattrs(from, names)) return errnum;
    size_t unsupported = 0;
    std::string firstUnsupported;
    for (const std::string& name : names) {
        std::string value;
        const int errnum = GetXattr(from, name, value);
        if (errnum == ENODATA) continue;  // removed meanwhile
        if (errnum) {
            failedName = name;
            return errnum;
        }
        const int set = Checked("xattr", [&] {
            return ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0);
        });
        if (set == 0) continue;
        if (errno != ENOTSUP) {
            failedName = name;
            return errno;
        }
        if (unsupported++ == 0) firstUnsupported = name;
    }
    // With three names, three refusals for lack of support pass, while one or two fail.
    if (unsupported > 0 && unsupported < names.size()) {
        failedName = firstUnsupported;
        return ENOTSUP;
    }
    // The new file may have inherited an access ACL from the folder's default
    // ACL; the original had none, so neither may the replacement.
    if (std::find(names.begin(), names.end(), kAccessAcl) == names.end() &&
        ::fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        failedName = kAccessAcl;
        return errno;
    }
    return 0;
}

std::string FolderOf(const std::string& path) {
    // For example, "a/b.jpg" gives "a", "/b.jpg" gives "/" and "b.jpg" gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a finished rename durable. Errors are not reported: the new content
// is in place already, and a failure would claim that the original is intact.
void FlushFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)::fsync(dir.get());
}

// An exclusively created file in `folder` with a short name of its own, so
// that it works beside names close to NAME_MAX. Removed unless kept.
class TempFile {
public:
    ~TempFile() {
        if (!path_.empty()) {
            fd_.reset(-1);
            ::unlink(path_.c_str());
        }
    }
    int Create(const std::string& folder) {
        // The root folder already ends in a slash, giving "/.quill-XXXXXX".
        std::string pattern = folder + (folder == "/" ? "" : "/") + kTempPrefix + "XXXXXX";
        const int fd = Checked("create", [&] { return ::mkostemp(pattern.data(), O_CLOEXEC); });
        if (fd < 0) return errno;
        fd_.reset(fd);
        path_ = pattern;
        return 0;
    }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    int Close() { return fd_.Close(); }
    // The file now lives under another name.
    void Release() { path_.clear(); }

private:
    Fd fd_;
    std::string path_;
};

// The file that a replace is about: its final target, opened for reading
// its attributes.
struct Original {
    std::string realPath;
    Fd fd;
    struct stat st {};
};

FileResult OpenOriginal(const std::string& path, Original& original) {
    // A dangling link or a loop fails here, before anything is created.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return FileResult::FromErrno("resolve", path, errno);
    original.realPath = real;
    std::free(real);
    // realPath has its links resolved, so O_NOFOLLOW only refuses a link that appeared since.
    // O_NONBLOCK keeps a FIFO from blocking the open before S_ISREG refuses it.
    original.fd.reset(::open(original.realPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!original.fd.valid()) return FileResult::FromErrno("open", path, errno);
    if (::fstat(original.fd.get(), &original.st) != 0) return FileResult::FromErrno("inspect", path, errno);
    if (!S_ISREG(original.st.st_mode)) return FileResult::Failure("replace " + path + ": not a regular file");
    return FileResult::Success();
}

// Several names share the inode: a rename would split them, so the complete
// new content is written over the old one.
FileResult RewriteInPlace(const std::string& path, const Original& original, const Bytes& data, bool keepTimes) {
    Fd fd(::open(original.realPath.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return FileResult::FromErrno("open for writing", path, errno);
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return FileResult::FromErrno("inspect", path, errno);
    // Compared with the inode inspected first, so the content never goes into a file that took the
    // name in the meantime.
    if (now.st_dev != original.st.st_dev || now.st_ino != original.st.st_ino)
        return FileResult::Failure("replace " + path + ": the file was replaced meanwhile");
    // A full disk must show up before the first old byte is overwritten.
    if (data.size() > uint64_t(now.st_size) &&
        Checked("reserve", [&] { return ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(data.size())); }) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return FileResult::FromErrno("reserve space for", path, errno);
    if (const int errnum = WriteAllAt(fd.get(), data.data(), data.size(), 0))
        return FileResult::FromErrno("write", path, errnum);
    // Truncating after the write cuts the old tail; for example, 1000 new bytes over 1500 old ones
    // leave 1000.
    if (Checked("truncate", [&] { return ::ftruncate(fd.get(), off_t(data.size())); }) != 0)
        return FileResult::FromErrno("truncate", path, errno);
    // Times are set after the last write, which would otherwise move the modification time.
    if (keepTimes)
        if (const int errnum = SetTimes(fd.get(), original.st))
            return FileResult::FromErrno("set the times of", path, errnum);
    if (const int errnum = Fsync(fd.get())) return FileResult::FromErrno("flush", path, errnum);
    if (const int errnum = fd.Close()) return FileResult::FromErrno("close", path, errnum);
    return FileResult::Success();
}

FileResult ReplaceByRename(const std::string& path, const Original& original, const Bytes& data, bool keepTimes) {
    const std::string folder = FolderOf(original.realPath);
    TempFile temp;
    if (const int errnum = temp.Create(folder))
        return FileResult::FromErrno("create a temporary file in", folder, errnum);
    if (const int errnum = WriteAllAt(temp.fd(), data.data(), data.size(), 0))
        return FileResult::FromErrno("write", path, errnum);
    // Owner before mode: chown clears the set-id bits.
    if (const int errnum = SetOwner(temp.fd(), original.st))
        return FileResult::FromErrno("set the owner of", path, errnum);
    std::string failedXattr;
    if (const int errnum = CopyXattrs(original.fd.get(), temp.fd(), failedXattr))
        return FileResult::FromErrno("copy the extended attribute " + failedXattr + " of", path, errnum);
    if (const int errnum = SetMode(temp.fd(), original.st))
        return FileResult::FromErrno("set the permissions of", path, errnum);
    // Set after every write to the file, so no later write moves the modification time.
    if (keepTimes)
        if (const int errnum = SetTimes(temp.fd(), original.st))
            return FileResult::FromErrno("set the times of", path, errnum);
    if (const int errnum = Fsync(temp.fd())) return FileResult::FromErrno("flush", path, errnum);
    if (const int errnum = temp.Close()) return FileResult::FromErrno("close", path, errnum);
    // Until this rename the original is untouched, and any earlier return lets TempFile remove the
    // copy.
    if (Checked("rename", [&] { return ::rename(temp.path().c_str(), original.realPath.c_str()); }) != 0)
        return FileResult::FromErrno("replace", path, errno);
    // Released before anything else can return, so the destructor does not unlink the file that
    // now carries the original's name.
    temp.Release();
    FlushFolder(folder);
    return FileResult::Success();
}

}  // namespace

namespace detail {

int RenameNoReplaceErrno(const char* from, const char* to) {
    if (Checked("renameat2", [&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); }) == 0)
        return 0;
    // Only EINVAL and ENOSYS, meaning the flag or the call is not supported, lead to the fallback;
    // EEXIST and any other error are returned as they are.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The filesystem cannot refuse by itself; link() never replaces either.
    if (Checked("link", [&] { return ::link(from, to); }) != 0) return errno;
    // After link both names refer to the file, and removing the source name completes the move. If
    // that fails, the new name is removed so the target is free again.
    if (::unlink(from) != 0) {
        const int errnum = errno;
        ::unlink(to);  // back to the state before
        return errnum;
    }
    return 0;
}

}  // namespace detail

FileResult ReadWholeFile(const std::string& path, Bytes& out, uint64_t maxBytes) {
    out.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return FileResult::FromErrno("open", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return FileResult::FromErrno("inspect", path, errno);
    if (!S_ISREG(st.st_mode)) return FileResult::Failure("read " + path + ": not a regular file");
    const std::string tooLarge = "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes";
    // The message is built once for the three places that refuse a file as too large.
    if (uint64_t(st.st_size) > maxBytes) return FileResult::Failure(tooLarge);

    // Sized from fstat, but reading goes on to end of file, since the file may have grown or
    // shrunk since then.
    Bytes data(size_t(st.st_size));
    size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            // Room for one byte beyond the limit shows a file that grew past it.
            if (used > maxBytes) return FileResult::Failure(tooLarge);
            // Grows by at most 65536 bytes and never to more than one byte past maxBytes. For
            // example, with maxBytes 100 and 100 bytes read, the buffer grows to 101, and a 101st
            // byte fails the read.
            data.resize(used + size_t(std::min<uint64_t>(maxBytes - used, 65535) + 1));
        }
        const ssize_t got = Checked("read", [&] { return ::read(fd.get(), data.data() + used, data.size() - used); });
        if (got < 0) {
            if (errno == EINTR) continue;
            return FileResult::FromErrno("read", path, errno);
        }
        if (got == 0) break;
        used += size_t(got);
    }
    if (used > maxBytes) return FileResult::Failure(tooLarge);
    data.resize(used);
    out.swap(data);
    return FileResult::Success();
}

FileResult SafeReplaceFile(const std::string& path, const Bytes& data, bool keepTimes) {
    Original original;
    if (FileResult opened = OpenOriginal(path, original); !opened) return opened;
    // With several hard links a rename would leave the other names on the old content.
    if (original.st.st_nlink > 1) return RewriteInPlace(path, original, data, keepTimes);
    return ReplaceByRename(path, original, data, keepTimes);
}

FileResult PatchFileInPlace(const std::string& path, const std::vector<BytePatch>& patches) {
    const FileResult changed = FileResult::Failure("patch " + path + ": the file has changed since it was read");
    // Equal lengths keep the file size unchanged by any patch.
    for (const BytePatch& patch : patches)
        if (patch.expected.size() != patch.replacement.size())
            return FileResult::Failure("patch " + path + ": the replacement differs in length from the bytes it replaces");
    Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return FileResult::FromErrno("open for writing", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return FileResult::FromErrno("inspect", path, errno);
    if (!S_ISREG(st.st_mode)) return FileResult::Failure("patch " + path + ": not a regular file");

    // Every check before the first write, so a refusal changes nothing.
    const uint64_t size = uint64_t(st.st_size);
    for (const BytePatch& patch : patches) {
        const uint64_t length = patch.expected.size();
        // Range check without overflow: offset 90 with length 20 in a 100-byte file counts as
        // changed.
        if (patch.offset > size || length > size - patch.offset) return changed;
        Bytes current(patch.expected.size());
        const int errnum = ReadAllAt(fd.get(), current.data(), current.size(), off_t(patch.offset));
        // A short read means the file shrank after fstat, so the patch is refused as a change.
        if (errnum == ENODATA) return changed;
        if (errnum) return FileResult::FromErrno("read", path, errnum);
        if (current != patch.expected) return changed;
    }
    // Written in the given order, only after every patch has matched.
    for (const BytePatch& patch : patches)
        if (const int errnum = WriteAllAt(fd.get(), patch.replacement.data(), patch.replacement.size(),
                                          off_t(patch.offset)))
            return FileResult::FromErrno("write", path, errnum);
    if (const int errnum = Fsync(fd.get())) return FileResult::FromErrno("flush", path, errnum);
    if (const int errnum = fd.Close()) return FileResult::FromErrno("close", path, errnum);
    return FileResult::Success();
}

FileResult CopyFileNoReplace(const std::string& source, const std::string& target) {
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return FileResult::FromErrno("open", source, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return FileResult::FromErrno("inspect", source, errno);
    if (!S_ISREG(st.st_mode)) return FileResult::Failure("copy " + source + ": not a regular file");

    const std::string folder = FolderOf(target);
    TempFile temp;
    if (const int errnum = temp.Create(folder))
        return FileResult::FromErrno("create a temporary file in", folder, errnum);
    Bytes buffer(size_t(1) << 20);
    // The source is read in sequence, while the temporary file is written by offset through
    // pwrite.
    for (off_t offset = 0;;) {
        const ssize_t got = Checked("read", [&] { return ::read(in.get(), buffer.data(), buffer.size()); });
        if (got < 0) {
            if (errno == EINTR) continue;
            return FileResult::FromErrno("read", source, errno);
        }
        if (got == 0) break;
        if (const int errnum = WriteAllAt(temp.fd(), buffer.data(), size_t(got), offset))
            return FileResult::FromErrno("write", target, errnum);
        offset += got;
    }
    // The copy takes only mode and times; owner and extended attributes are not copied.
    if (const int errnum = SetMode(temp.fd(), st)) return FileResult::FromErrno("set the permissions of", target, errnum);
    if (const int errnum = SetTimes(temp.fd(), st)) return FileResult::FromErrno("set the times of", target, errnum);
    if (const int errnum = Fsync(temp.fd())) return FileResult::FromErrno("flush", target, errnum);
    if (const int errnum = temp.Close()) return FileResult::FromErrno("close", target, errnum);
    // Only a free name is taken; an existing file is never replaced.
    if (const int errnum = detail::RenameNoReplaceErrno(temp.path().c_str(), target.c_str()))
        return FileResult::FromErrno("create", target, errnum);
    temp.Release();
    FlushFolder(folder);
    return FileResult::Success();
}

}  // namespace quill
