#include "safe_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "safe_replace_sha256.h"
#include "safe_replace_testhooks.h"

namespace quill {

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

struct ArmedFault {
    std::string step;
    int errnum = 0;
    int callsLeft = 0;  // the call that fails is the one that brings this to 0
};

std::atomic<bool> gHooksArmed{false};
std::mutex gHookMutex;
std::vector<ArmedFault> gFaults;
int gCrashCallsLeft = 0;
std::vector<std::string>* gRecordedCalls = nullptr;

void UpdateArmedLocked() {
    gHooksArmed.store(!gFaults.empty() || gCrashCallsLeft > 0 || gRecordedCalls, std::memory_order_release);
}

}  // namespace

namespace testhooks {

void FailAt(const char* step, int errnum, int nth) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gFaults.erase(std::remove_if(gFaults.begin(), gFaults.end(), [&](const ArmedFault& f) { return f.step == step; }),
                  gFaults.end());
    if (errnum) gFaults.push_back({step, errnum, std::max(nth, 1)});
    UpdateArmedLocked();
}

void ClearFaults() {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gFaults.clear();
    gCrashCallsLeft = 0;
    gRecordedCalls = nullptr;
    UpdateArmedLocked();
}

bool FaultsPending() {
    std::lock_guard<std::mutex> lock(gHookMutex);
    return !gFaults.empty();
}

void CrashAtCall(int nth) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gCrashCallsLeft = std::max(nth, 0);
    UpdateArmedLocked();
}

void RecordCalls(std::vector<std::string>* steps) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gRecordedCalls = steps;
    UpdateArmedLocked();
}

}  // namespace testhooks

namespace detail {

int InjectedFault(const char* step) {
    if (!gHooksArmed.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(gHookMutex);
    for (auto it = gFaults.begin(); it != gFaults.end(); ++it) {
        if (it->step != step) continue;
        if (--it->callsLeft > 0) return 0;
        const int errnum = it->errnum;
        gFaults.erase(it);
        UpdateArmedLocked();
        return errnum;
    }
    return 0;
}

}  // namespace detail

namespace {

// Counts a hooked call for the tests: records its step, and tells whether
// the crash armed for it is due.
bool CrashDue(const char* step) {
    if (!gHooksArmed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(gHookMutex);
    if (gRecordedCalls) gRecordedCalls->push_back(step);
    if (gCrashCallsLeft == 0 || --gCrashCallsLeft > 0) return false;
    UpdateArmedLocked();
    return true;
}

[[noreturn]] void Crash() {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

// Runs a system call unless a test armed a fault for its step.
template <typename Call>
auto FaultOr(const char* step, Call call) -> decltype(call()) {
    if (const int errnum = detail::InjectedFault(step)) {
        errno = errnum;
        return -1;
    }
    return call();
}

// The same, or the crash a test asked for in its place.
template <typename Call>
auto Checked(const char* step, Call call) -> decltype(call()) {
    if (CrashDue(step)) Crash();
    return FaultOr(step, call);
}

// ---------------------------------------------------------------------------
// Small building blocks; each returns 0 or an errno.

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // close() can report a failed delayed write, so its result counts.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        if (CrashDue("close")) Crash();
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

constexpr size_t kChunk = size_t(1) << 20;

int WriteAllAt(int fd, const unsigned char* data, size_t size, off_t offset) {
    while (size > 0) {
        size_t chunk = size;
        if (CrashDue("write")) {
            (void)::pwrite(fd, data, std::max<size_t>(size / 2, 1), offset);  // torn, whatever it wrote
            Crash();
        }
        if (const int errnum = detail::InjectedFault("short write")) {
            chunk = std::max<size_t>(size / 2, 1);
            testhooks::FailAt("write", errnum);
        }
        const ssize_t written = FaultOr("write", [&] { return ::pwrite(fd, data, chunk, offset); });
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

// Up to `size` bytes from `offset`; fewer only at the end of the file.
int ReadUpTo(int fd, unsigned char* data, size_t size, off_t offset, size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = Checked("read", [&] { return ::pread(fd, data + got, size - got, offset + off_t(got)); });
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    return 0;
}

// Fills the whole buffer from `offset`; a file that ends early gives ENODATA.
int ReadAllAt(int fd, unsigned char* data, size_t size, off_t offset) {
    size_t got = 0;
    if (const int errnum = ReadUpTo(fd, data, size, offset, got)) return errnum;
    return got == size ? 0 : ENODATA;
}

// Copies everything from `fromOffset` to the end of `from` (to = -1: only
// reads), feeding `hash`.
int CopyToEnd(int from, off_t fromOffset, int to, off_t toOffset, detail::Sha256* hash, uint64_t& copied) {
    copied = 0;
    Bytes buffer(kChunk);
    for (;;) {
        size_t got = 0;
        if (const int errnum = ReadUpTo(from, buffer.data(), buffer.size(), fromOffset + off_t(copied), got))
            return errnum;
        if (got == 0) return 0;
        if (hash) hash->Update(buffer.data(), got);
        if (to >= 0)
            if (const int errnum = WriteAllAt(to, buffer.data(), got, toOffset + off_t(copied))) return errnum;
        copied += got;
    }
}

int HashToEnd(int fd, off_t offset, detail::Sha256::Digest& digest, uint64_t& size) {
    detail::Sha256 hash;
    if (const int errnum = CopyToEnd(fd, offset, -1, 0, &hash, size)) return errnum;
    digest = hash.Finish();
    return 0;
}

int Fsync(int fd) { return Checked("fsync", [&] { return ::fsync(fd); }) == 0 ? 0 : errno; }

int SetTimes(int fd, const FileTimes& times) {
    const timespec values[2] = {times.access, times.modification};
    return Checked("times", [&] { return ::futimens(fd, values); }) == 0 ? 0 : errno;
}

// Allocates the blocks of the first `size` bytes, so that writing them cannot
// run out of space (on a file system that overwrites in place).
int Reserve(int fd, uint64_t size) {
    if (Checked("reserve", [&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)); }) == 0) return 0;
    return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
}

int SetMode(int fd, const struct stat& st) {
    return Checked("chmod", [&] { return ::fchmod(fd, st.st_mode & 07777); }) == 0 ? 0 : errno;
}

// Gives the file the original's owner and group. Who may not (another user's
// photo, a group he is not in) gets EPERM: a photo never changes hands.
int SetOwner(int fd, const struct stat& st) {
    return Checked("chown", [&] { return ::fchown(fd, st.st_uid, st.st_gid); }) == 0 ? 0 : errno;
}

int ListXattrs(int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? 0 : errno;
        if (size == 0) return 0;
        std::string buffer(size_t(size), '\0');
        const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == ERANGE) continue;  // grew meanwhile
            return errno;
        }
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
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

// Makes new or removed names durable.
int FlushFolder(int dir) { return Checked("fsync folder", [&] { return ::fsync(dir); }) == 0 ? 0 : errno; }

int FlushFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return errno;
    return FlushFolder(dir.get());
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---------------------------------------------------------------------------
// The hidden files of the layer.

constexpr size_t kSuffixLength = 6;

bool IsOurName(const std::string& name) {
    const size_t prefix = std::strlen(kTempPrefix);
    if (name.size() != prefix + kSuffixLength || name.compare(0, prefix, kTempPrefix) != 0) return false;
    return std::all_of(name.begin() + long(prefix), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::string RandomSuffix() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
        // No entropy yet: distinct enough, and a taken name is simply retried.
        bits = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (uint64_t(::getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
    }
    std::string suffix;
    for (size_t i = 0; i < kSuffixLength; ++i, bits /= 62) suffix += kLetters[bits % 62];
    return suffix;
}

// Whether `name` in `dir` still is the file open as `st`.
bool StillNamed(int dir, const std::string& name, const struct stat& st) {
    struct stat now {};
    return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, st);
}

// A file of ours in `folder`, locked (flock) from before anyone can see it
// until this object ends, so that the recovery of another run leaves it
// alone. Unnamed where the file system allows (a crash then leaves nothing);
// a name it got is removed again unless released.
class TempFile {
public:
    ~TempFile() {
        if (!released_) (void)Discard();
    }

    // Removes the file's name (while still holding the lock) and closes it.
    int Discard() {
        int errnum = 0;
        fd_.reset(-1);
        if (!path_.empty() && !released_ && Checked("unlink", [&] { return ::unlink(path_.c_str()); }) != 0)
            errnum = errno;
        released_ = true;
        lock_.reset(-1);
        return errnum;
    }

    int Create(const std::string& folder) {
        folder_ = folder;
        const int fd = Checked("create", [&] { return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
        if (fd >= 0) {
            fd_.reset(fd);
            return Lock();
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        return CreateNamed();
    }

    // Gives an unnamed file a free name of ours.
    int Name() {
        for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
            const std::string path = JoinPath(folder_, kTempPrefix + RandomSuffix());
            const int errnum = LinkUnnamed(path);
            if (errnum == 0) path_ = path;
            if (errnum != 0 && errnum != EEXIST) return errnum;
        }
        return path_.empty() ? EEXIST : 0;
    }

    // Gives the file the name `target` if that is free; never replaces.
    int PublishAs(const std::string& target) {
        const int errnum =
            path_.empty() ? LinkUnnamed(target) : detail::RenameNoReplaceErrno(path_.c_str(), target.c_str());
        if (errnum == 0) Release();
        return errnum;
    }

    int fd() const { return fd_.get(); }
    bool named() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    // Closes the descriptor used for writing; the lock stays.
    int Close() { return fd_.Close(); }
    // The file now lives under another name, or is to be kept.
    void Release() { released_ = true; }

private:
    int Lock() {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) return errno;
        lock_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        return lock_.valid() ? 0 : errno;
    }

    // Without O_TMPFILE the name exists a moment before the lock: a recovery
    // running right then may take the file away, so that try starts again.
    int CreateNamed() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string pattern = JoinPath(folder_, std::string(kTempPrefix) + "XXXXXX");
            const int fd = Checked("create", [&] { return ::mkostemp(pattern.data(), O_CLOEXEC); });
            if (fd < 0) return errno;
            fd_.reset(fd);
            path_ = pattern;
            const int locked = Lock();
            struct stat st {};
            if (locked == 0 && ::fstat(fd, &st) == 0 && StillNamed(AT_FDCWD, path_, st)) return 0;
            if (locked != 0 && locked != EWOULDBLOCK) return locked;  // the destructor removes it
            path_.clear();  // another run's recovery has it
            fd_.reset(-1);
            lock_.reset(-1);
        }
        return EEXIST;
    }

    int LinkUnnamed(const std::string& path) const {
        // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; /proc serves everyone else.
        if (Checked("name", [&] { return ::linkat(lock_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH); }) == 0)
            return 0;
        if (errno != ENOENT) return errno;
        const std::string self = "/proc/self/fd/" + std::to_string(lock_.get());
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }

    std::string folder_;
    std::string path_;
    Fd lock_;  // a second descriptor of the same open file: holds the lock past Close()
    Fd fd_;
    bool released_ = false;
};

// ---------------------------------------------------------------------------
// The recovery file: a header, then the complete original.

using Digest = detail::Sha256::Digest;

constexpr unsigned char kRecoveryMagic[8] = {'Q', 'U', 'I', 'L', 'L', 'R', 'E', 'C'};
constexpr uint32_t kRecoveryVersion = 1;
constexpr uint32_t kMaxHeaderSize = 1024;  // a name is at most 255 bytes
enum : uint32_t { kHasBirth = 1, kHasNewTimes = 2 };

struct RecoveryHeader {
    uint64_t device = 0, inode = 0;
    bool hasBirth = false;
    timespec birth{};
    uint64_t originalSize = 0, newSize = 0;
    Digest originalSum{}, newSum{};
    FileTimes originalTimes;
    bool hasNewTimes = false;
    FileTimes newTimes;
    std::string name;  // the photo's name in its folder
    uint32_t size = 0;  // of the encoded header: the copy starts there
};

class Encoder {
public:
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void Time(const timespec& t) {
        U64(uint64_t(t.tv_sec));
        U64(uint64_t(t.tv_nsec));
    }
    void Raw(const unsigned char* data, size_t size) { out.insert(out.end(), data, data + size); }
    Bytes out;

private:
    void Put(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
};

class Decoder {
public:
    explicit Decoder(const Bytes& in) : in_(in) {}
    uint32_t U32() { return uint32_t(Get(4)); }
    uint64_t U64() { return Get(8); }
    timespec Time() {
        timespec t{};
        t.tv_sec = time_t(U64());
        t.tv_nsec = long(U64());
        return t;
    }
    void Raw(unsigned char* data, size_t size) {
        if (!Fits(size)) return;
        std::copy(in_.begin() + long(pos_), in_.begin() + long(pos_ + size), data);
        pos_ += size;
    }
    bool ok() const { return ok_; }

private:
    bool Fits(size_t size) {
        ok_ = ok_ && size <= in_.size() - pos_;
        return ok_;
    }
    uint64_t Get(int bytes) {
        uint64_t v = 0;
        if (!Fits(size_t(bytes))) return 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(in_[pos_++]) << (8 * i);
        return v;
    }
    const Bytes& in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// The header; its last 32 bytes are the SHA-256 of everything before them.
Bytes EncodeHeader(const RecoveryHeader& h) {
    Encoder e;
    e.Raw(kRecoveryMagic, sizeof kRecoveryMagic);
    e.U32(kRecoveryVersion);
    const size_t sizeAt = e.out.size();
    e.U32(0);  // the header size, filled in below
    e.U32((h.hasBirth ? uint32_t(kHasBirth) : 0u) | (h.hasNewTimes ? uint32_t(kHasNewTimes) : 0u));
    e.U64(h.device);
    e.U64(h.inode);
    e.Time(h.birth);
    e.U64(h.originalSize);
    e.Raw(h.originalSum.data(), h.originalSum.size());
    e.U64(h.newSize);
    e.Raw(h.newSum.data(), h.newSum.size());
    e.Time(h.originalTimes.access);
    e.Time(h.originalTimes.modification);
    e.Time(h.newTimes.access);
    e.Time(h.newTimes.modification);
    e.U32(uint32_t(h.name.size()));
    e.Raw(reinterpret_cast<const unsigned char*>(h.name.data()), h.name.size());
    const uint32_t size = uint32_t(e.out.size() + 32);
    for (int i = 0; i < 4; ++i) e.out[sizeAt + size_t(i)] = static_cast<unsigned char>(size >> (8 * i));
    const Digest sum = detail::Sha256::Of(e.out.data(), e.out.size());
    e.Raw(sum.data(), sum.size());
    return e.out;
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

enum class FileKind { Temporary, Recovery, Damaged };

// Reads the header of one of our files. No magic: a temporary file (or a
// recovery file that was never finished, whose photo is untouched).
FileKind ReadRecoveryHeader(int fd, RecoveryHeader& h, std::string& reason) {
    Bytes start(16);
    size_t got = 0;
    if (const int errnum = ReadUpTo(fd, start.data(), start.size(), 0, got)) {
        reason = "read: " + ErrorText(errnum);
        return FileKind::Damaged;
    }
    if (got < sizeof kRecoveryMagic || !std::equal(kRecoveryMagic, kRecoveryMagic + 8, start.begin()))
        return FileKind::Temporary;
    reason = "its header is damaged";
    Decoder head(start);
    head.U64();
    const uint32_t version = head.U32(), size = head.U32();
    if (!head.ok() || version != kRecoveryVersion || size < 64 || size > kMaxHeaderSize) return FileKind::Damaged;
    Bytes bytes(size);
    if (ReadAllAt(fd, bytes.data(), bytes.size(), 0) != 0) return FileKind::Damaged;
    const Digest sum = detail::Sha256::Of(bytes.data(), size - 32);
    if (!std::equal(sum.begin(), sum.end(), bytes.end() - 32)) return FileKind::Damaged;
    Decoder d(bytes);
    d.U64();  // magic
    d.U64();  // version and size
    const uint32_t flags = d.U32();
    h.hasBirth = flags & kHasBirth;
    h.hasNewTimes = flags & kHasNewTimes;
    h.device = d.U64();
    h.inode = d.U64();
    h.birth = d.Time();
    h.originalSize = d.U64();
    d.Raw(h.originalSum.data(), h.originalSum.size());
    h.newSize = d.U64();
    d.Raw(h.newSum.data(), h.newSum.size());
    h.originalTimes = {d.Time(), d.Time()};  // braces: evaluated left to right
    h.newTimes = {d.Time(), d.Time()};
    const uint32_t nameSize = d.U32();
    if (!d.ok() || nameSize > size) return FileKind::Damaged;
    h.name.resize(nameSize);
    d.Raw(reinterpret_cast<unsigned char*>(h.name.data()), nameSize);
    if (!d.ok() || !IsPlainName(h.name)) return FileKind::Damaged;
    h.size = size;
    reason.clear();
    return FileKind::Recovery;
}

bool BirthOf(int fd, timespec& birth) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME)) return false;
    birth = {stx.stx_btime.tv_sec, long(stx.stx_btime.tv_nsec)};
    return true;
}

// Device, inode and, where the file system keeps one, birth time: an inode
// number used again for another file does not pass.
bool IsThePhoto(int fd, const RecoveryHeader& h) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != h.device || st.st_ino != h.inode) return false;
    timespec birth{};
    return !h.hasBirth || !BirthOf(fd, birth) || (birth.tv_sec == h.birth.tv_sec && birth.tv_nsec == h.birth.tv_nsec);
}

// What a photo holds now, to hold against what a recovery file knows.
struct PhotoState {
    struct stat st {};
    uint64_t size = 0;
    Digest sum{};
    bool Holds(uint64_t expectedSize, const Digest& expectedSum) const {
        return size == expectedSize && sum == expectedSum;
    }
};

int Examine(int photo, PhotoState& state) {
    if (::fstat(photo, &state.st) != 0) return errno;
    return HashToEnd(photo, 0, state.sum, state.size);
}

bool SameModificationTime(const struct stat& st, const FileTimes& times) {
    return st.st_mtim.tv_sec == times.modification.tv_sec && st.st_mtim.tv_nsec == times.modification.tv_nsec;
}

// Times are the owner's to set; the content is what must be right.
int SetTimesAndFlush(int fd, const FileTimes& times) {
    if (const int errnum = SetTimes(fd, times); errnum && errnum != EPERM) return errnum;
    return Fsync(fd);
}

// Writes the original back over the photo in place, with its times, and
// flushes it.
int RestoreFromCopy(int photo, int copy, const RecoveryHeader& h, const PhotoState& now) {
    if (h.originalSize > uint64_t(now.st.st_size))
        if (const int errnum = Reserve(photo, h.originalSize)) return errnum;
    uint64_t copied = 0;
    if (const int errnum = CopyToEnd(copy, off_t(h.size), photo, 0, nullptr, copied)) return errnum;
    if (copied != h.originalSize) return ENODATA;
    if (Checked("truncate", [&] { return ::ftruncate(photo, off_t(h.originalSize)); }) != 0) return errno;
    return SetTimesAndFlush(photo, h.originalTimes);
}

// Gives the photo its original content back (from the copy, unless it has
// it already) and its times. Returns "" or why not.
std::string PutOriginalBack(int photo, int copy, const RecoveryHeader& h, const PhotoState& now) {
    if (now.Holds(h.originalSize, h.originalSum)) {
        if (SameModificationTime(now.st, h.originalTimes)) return {};
        const int errnum = SetTimesAndFlush(photo, h.originalTimes);
        return errnum ? "set the times of the photo: " + ErrorText(errnum) : "";
    }
    Digest copySum{};
    uint64_t copySize = 0;
    if (const int errnum = HashToEnd(copy, off_t(h.size), copySum, copySize))
        return "read the copy: " + ErrorText(errnum);
    if (copySize != h.originalSize || copySum != h.originalSum) return "the copy of the original is damaged";
    if (const int errnum = RestoreFromCopy(photo, copy, h, now)) return "put the original back: " + ErrorText(errnum);
    return {};
}

// ---------------------------------------------------------------------------
// Replacing

// The file that a replace is about: its final target, opened for reading.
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
    original.fd.reset(::open(original.realPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!original.fd.valid()) return FileResult::FromErrno("open", path, errno);
    if (::fstat(original.fd.get(), &original.st) != 0) return FileResult::FromErrno("inspect", path, errno);
    if (!S_ISREG(original.st.st_mode)) return FileResult::Failure("replace " + path + ": not a regular file");
    return FileResult::Success();
}

// A complete, flushed copy of the original beside it, its name flushed too,
// before the first byte of the photo changes. Only the magic, written last,
// makes it a recovery file.
FileResult WriteRecoveryFile(const std::string& path, const Original& original, RecoveryHeader& h, TempFile& copy) {
    const std::string folder = FolderOf(original.realPath);
    if (const int errnum = copy.Create(folder))
        return FileResult::FromErrno("create a recovery copy in", folder, errnum);
    h.size = uint32_t(EncodeHeader(h).size());
    detail::Sha256 hash;
    const std::string step = "write a recovery copy of";
    if (const int errnum = CopyToEnd(original.fd.get(), 0, copy.fd(), off_t(h.size), &hash, h.originalSize))
        return FileResult::FromErrno(step, path, errnum);
    h.originalSum = hash.Finish();
    const Bytes header = EncodeHeader(h);
    const size_t magic = sizeof kRecoveryMagic;
    if (const int errnum = WriteAllAt(copy.fd(), header.data() + magic, header.size() - magic, off_t(magic)))
        return FileResult::FromErrno(step, path, errnum);
    if (copy.named())
        if (const int errnum = Fsync(copy.fd())) return FileResult::FromErrno(step, path, errnum);
    if (const int errnum = WriteAllAt(copy.fd(), header.data(), magic, 0))
        return FileResult::FromErrno(step, path, errnum);
    if (const int errnum = Fsync(copy.fd())) return FileResult::FromErrno(step, path, errnum);
    if (const int errnum = copy.Name()) return FileResult::FromErrno("name a recovery copy in", folder, errnum);
    if (const int errnum = FlushFolder(folder)) return FileResult::FromErrno("flush the folder", folder, errnum);
    return FileResult::Success();
}

FileResult WriteInPlace(const std::string& path, Fd& photo, const Bytes& data, const FileTimes* keepTimes) {
    // A full disk must show up before the first old byte is overwritten. (The
    // reservation changes the photo's time: the copy knows the old one.)
    struct stat st {};
    if (::fstat(photo.get(), &st) != 0) return FileResult::FromErrno("inspect", path, errno);
    if (data.size() > uint64_t(st.st_size))
        if (const int errnum = Reserve(photo.get(), data.size()))
            return FileResult::FromErrno("reserve space for", path, errnum);
    if (const int errnum = WriteAllAt(photo.get(), data.data(), data.size(), 0))
        return FileResult::FromErrno("write", path, errnum);
    if (Checked("truncate", [&] { return ::ftruncate(photo.get(), off_t(data.size())); }) != 0)
        return FileResult::FromErrno("truncate", path, errno);
    if (keepTimes)
        if (const int errnum = SetTimes(photo.get(), *keepTimes))
            return FileResult::FromErrno("set the times of", path, errnum);
    if (const int errnum = Fsync(photo.get())) return FileResult::FromErrno("flush", path, errnum);
    if (const int errnum = photo.Close()) return FileResult::FromErrno("close", path, errnum);
    return FileResult::Success();
}

// Removes a recovery file that is no longer needed. Should that fail, the
// next recovery finds the photo complete and removes it then.
void RemoveRecoveryFile(TempFile& copy) {
    if (copy.Discard() == 0) (void)FlushFolder(copy.folder());
}

// The photo may be torn: its original goes back before the failure is told.
FileResult PutBack(const Original& original, TempFile& copy, const RecoveryHeader& h, const FileResult& failure) {
    Fd photo(::open(original.realPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    PhotoState now;
    std::string reason;
    if (!photo.valid()) {
        reason = "open: " + ErrorText(errno);
    } else if (!IsThePhoto(photo.get(), h)) {
        reason = ErrorText(ESTALE);
    } else if (const int errnum = Examine(photo.get(), now)) {
        reason = "read: " + ErrorText(errnum);
    } else {
        reason = PutOriginalBack(photo.get(), copy.fd(), h, now);
    }
    if (reason.empty()) {
        RemoveRecoveryFile(copy);
        return failure;
    }
    copy.Release();  // the one complete original now
    return FileResult::Failure(failure.error + "; the original is kept in " + copy.path() + " (" + reason + ")");
}

// All but the original's size and checksum, which come with the copy.
RecoveryHeader HeaderFor(const Original& original, const Bytes& data, const FileTimes* keepTimes) {
    RecoveryHeader h;
    h.device = original.st.st_dev;
    h.inode = original.st.st_ino;
    h.hasBirth = BirthOf(original.fd.get(), h.birth);
    h.newSize = data.size();
    h.newSum = detail::Sha256::Of(data.data(), data.size());
    h.originalTimes = {original.st.st_atim, original.st.st_mtim};
    h.hasNewTimes = keepTimes != nullptr;
    if (keepTimes) h.newTimes = *keepTimes;
    h.name = NameOf(original.realPath);
    return h;
}

// Several names share the inode: a rename would split them, so the complete
// new content is written over the old one, with a recovery copy beside it.
FileResult RewriteInPlace(const std::string& path, const Original& original, const Bytes& data,
                          const FileTimes* keepTimes) {
    Fd photo(::open(original.realPath.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!photo.valid()) return FileResult::FromErrno("open for writing", path, errno);
    struct stat now {};
    if (::fstat(photo.get(), &now) != 0) return FileResult::FromErrno("inspect", path, errno);
    if (!SameInode(now, original.st))
        return FileResult::Failure("replace " + path + ": the file was replaced meanwhile");

    RecoveryHeader h = HeaderFor(original, data, keepTimes);
    TempFile copy;
    if (FileResult made = WriteRecoveryFile(path, original, h, copy); !made) return made;

    if (FileResult written = WriteInPlace(path, photo, data, keepTimes); !written)
        return PutBack(original, copy, h, written);
    RemoveRecoveryFile(copy);
    return FileResult::Success();
}

FileResult ReplaceByRename(const std::string& path, const Original& original, const Bytes& data,
                           const FileTimes* keepTimes) {
    const std::string folder = FolderOf(original.realPath);
    TempFile temp;
    if (const int errnum = temp.Create(folder))
        return FileResult::FromErrno("create a temporary file in", folder, errnum);
    if (const int errnum = WriteAllAt(temp.fd(), data.data(), data.size(), 0))
        return FileResult::FromErrno("write", path, errnum);
    // Owner before mode: chown clears the set-id bits.
    if (const int errnum = SetOwner(temp.fd(), original.st))
        return FileResult::FromErrno("keep the owner and group of", path, errnum);
    std::string failedXattr;
    if (const int errnum = CopyXattrs(original.fd.get(), temp.fd(), failedXattr))
        return FileResult::FromErrno("copy the extended attribute " + failedXattr + " of", path, errnum);
    if (const int errnum = SetMode(temp.fd(), original.st))
        return FileResult::FromErrno("set the permissions of", path, errnum);
    if (keepTimes)
        if (const int errnum = SetTimes(temp.fd(), *keepTimes))
            return FileResult::FromErrno("set the times of", path, errnum);
    if (const int errnum = Fsync(temp.fd())) return FileResult::FromErrno("flush", path, errnum);
    if (const int errnum = temp.Close()) return FileResult::FromErrno("close", path, errnum);
    if (const int errnum = temp.Name()) return FileResult::FromErrno("name a temporary file in", folder, errnum);
    if (Checked("rename", [&] { return ::rename(temp.path().c_str(), original.realPath.c_str()); }) != 0)
        return FileResult::FromErrno("replace", path, errno);
    temp.Release();
    // The new content is in place: a failed flush must not claim otherwise.
    (void)FlushFolder(folder);
    return FileResult::Success();
}

FileResult Replace(const std::string& path, const Bytes& data, const FileTimes* keepTimes, bool keepTimesAsFound) {
    Original original;
    if (FileResult opened = OpenOriginal(path, original); !opened) return opened;
    const FileTimes found{original.st.st_atim, original.st.st_mtim};
    if (!keepTimes && keepTimesAsFound) keepTimes = &found;
    if (original.st.st_nlink > 1) return RewriteInPlace(path, original, data, keepTimes);
    return ReplaceByRename(path, original, data, keepTimes);
}

// ---------------------------------------------------------------------------
// Recovery

int ListFolder(int dir, std::vector<std::string>& names) {
    names.clear();
    // A descriptor of its own: readdir moves the offset.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        const int errnum = errno;
        ::close(fd);
        return errnum;
    }
    int errnum = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            errnum = errno;
            break;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return errnum;
}

// `name` opened if it is the photo of `h`; otherwise invalid, with errno set.
Fd OpenIfThePhoto(int dir, const std::string& name, const RecoveryHeader& h, int flags) {
    Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid() && !IsThePhoto(fd.get(), h)) {
        fd.reset(-1);
        errno = ESTALE;
    }
    return fd;
}

// The photo of a recovery file: by its name, else another name of it (a hard
// link) in the folder. Empty when not found.
std::string FindPhoto(int dir, const RecoveryHeader& h) {
    if (OpenIfThePhoto(dir, h.name, h, O_RDONLY).valid()) return h.name;
    std::vector<std::string> names;
    if (ListFolder(dir, names) != 0) return {};
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != h.inode) continue;
        if (OpenIfThePhoto(dir, name, h, O_RDONLY).valid()) return name;
    }
    return {};
}

// What one recovery file asks for, done; returns "" or why the file is kept.
std::string Resolve(int dir, const std::string& photoName, int copy, const RecoveryHeader& h,
                    RecoveryEvent::Action& action) {
    // Reading is enough unless the original has to go back.
    Fd photo = OpenIfThePhoto(dir, photoName, h, O_RDWR);
    const int writeError = photo.valid() ? 0 : errno;
    if (!photo.valid()) photo = OpenIfThePhoto(dir, photoName, h, O_RDONLY);
    if (!photo.valid()) return "open the photo: " + ErrorText(errno);
    PhotoState now;
    if (const int errnum = Examine(photo.get(), now)) return "read the photo: " + ErrorText(errnum);
    if (now.Holds(h.newSize, h.newSum)) {
        action = RecoveryEvent::Action::Completed;
        if (!h.hasNewTimes || SameModificationTime(now.st, h.newTimes)) return {};
        const int errnum = SetTimesAndFlush(photo.get(), h.newTimes);
        return errnum ? "set the times of the photo: " + ErrorText(errnum) : "";
    }
    const bool original = now.Holds(h.originalSize, h.originalSum);
    action = original ? RecoveryEvent::Action::Unchanged : RecoveryEvent::Action::Restored;
    if (!original && writeError) return "open the photo for writing: " + ErrorText(writeError);
    return PutOriginalBack(photo.get(), copy, h, now);
}

void RecoverOne(const std::string& folder, int dir, const std::string& name, std::vector<RecoveryEvent>& events) {
    const std::string file = JoinPath(folder, name);
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT && errno != ELOOP)
            events.push_back({RecoveryEvent::Action::Kept, "", file, "open: " + ErrorText(errno)});
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // In use by a live operation; or gone and replaced meanwhile.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(dir, name, st)) return;

    RecoveryHeader h;
    std::string reason;
    const FileKind kind = ReadRecoveryHeader(fd.get(), h, reason);
    RecoveryEvent event{RecoveryEvent::Action::TempRemoved, "", file, ""};
    if (kind == FileKind::Recovery) {
        event.photo = JoinPath(folder, h.name);
        const std::string photoName = FindPhoto(dir, h);
        if (photoName.empty()) {
            reason = "the photo is missing";
        } else {
            event.photo = JoinPath(folder, photoName);
            reason = Resolve(dir, photoName, fd.get(), h, event.action);
        }
    }
    if (reason.empty() && Checked("unlink", [&] { return ::unlinkat(dir, name.c_str(), 0); }) != 0)
        reason = "remove: " + ErrorText(errno);
    if (!reason.empty()) {
        event.action = RecoveryEvent::Action::Kept;
        event.reason = reason;
    }
    events.push_back(event);
}

}  // namespace

namespace detail {

int RenameNoReplaceErrno(const char* from, const char* to) {
    if (Checked("renameat2", [&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); }) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The filesystem cannot refuse by itself; link() never replaces either.
    if (Checked("link", [&] { return ::link(from, to); }) != 0) return errno;
    if (Checked("unlink", [&] { return ::unlink(from); }) != 0) {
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
    if (uint64_t(st.st_size) > maxBytes) return FileResult::Failure(tooLarge);

    Bytes data(size_t(st.st_size));
    size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            // Room for one byte beyond the limit shows a file that grew past it.
            if (used > maxBytes) return FileResult::Failure(tooLarge);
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

FileResult SafeReplaceFile(const std::string& path, const Bytes& data, const FileTimes* keepTimes) {
    return Replace(path, data, keepTimes, false);
}

FileResult SafeReplaceFile(const std::string& path, const Bytes& data, bool keepTimesAsFound) {
    return Replace(path, data, nullptr, keepTimesAsFound);
}

std::vector<RecoveryEvent> RecoverInterruptedWrites(const std::string& folder) {
    std::vector<RecoveryEvent> events;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (!dir.valid() || ListFolder(dir.get(), names) != 0) return events;
    for (const std::string& name : names)
        if (IsOurName(name)) RecoverOne(folder, dir.get(), name, events);
    // Removed names must stay removed; a failed flush only delays that.
    if (!events.empty()) (void)FlushFolder(dir.get());
    return events;
}

FileResult PatchFileInPlace(const std::string& path, const std::vector<BytePatch>& patches,
                            const FileTimes* keepTimes) {
    const FileResult changed = FileResult::Failure("patch " + path + ": the file has changed since it was read");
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
        if (patch.offset > size || length > size - patch.offset) return changed;
        Bytes current(patch.expected.size());
        const int errnum = ReadAllAt(fd.get(), current.data(), current.size(), off_t(patch.offset));
        if (errnum == ENODATA) return changed;
        if (errnum) return FileResult::FromErrno("read", path, errnum);
        if (current != patch.expected) return changed;
    }
    for (const BytePatch& patch : patches)
        if (const int errnum = WriteAllAt(fd.get(), patch.replacement.data(), patch.replacement.size(),
                                          off_t(patch.offset)))
            return FileResult::FromErrno("write", path, errnum);
    if (keepTimes)
        if (const int errnum = SetTimes(fd.get(), *keepTimes))
            return FileResult::FromErrno("set the times of", path, errnum);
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
    uint64_t copied = 0;
    if (const int errnum = CopyToEnd(in.get(), 0, temp.fd(), 0, nullptr, copied))
        return FileResult::FromErrno("copy " + source + " to", target, errnum);
    if (const int errnum = SetMode(temp.fd(), st)) return FileResult::FromErrno("set the permissions of", target, errnum);
    if (const int errnum = SetTimes(temp.fd(), {st.st_atim, st.st_mtim}))
        return FileResult::FromErrno("set the times of", target, errnum);
    if (const int errnum = Fsync(temp.fd())) return FileResult::FromErrno("flush", target, errnum);
    if (const int errnum = temp.Close()) return FileResult::FromErrno("close", target, errnum);
    // Only a free name is taken; an existing file is never replaced.
    if (const int errnum = temp.PublishAs(target)) return FileResult::FromErrno("create", target, errnum);
    // The copy is complete under its name: a failed flush must not claim otherwise.
    (void)FlushFolder(folder);
    return FileResult::Success();
}

}  // namespace quill
