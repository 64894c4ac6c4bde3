#include "safe_replace_key.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "safe_replace_internal.h"

namespace quill::detail {

namespace {

constexpr const char* kKeyName = "recovery.key";

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::string StateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/state";
}

// Creates the folder and the missing ones above it, each for its owner only.
int MakeFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const std::string parent = FolderOf(path);
    if (parent != path)
        if (const int errnum = MakeFolders(parent)) return errnum;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

// The folder that holds the key, open, and checked to be the person's own.
std::string OpenKeyFolder(const std::string& path, bool create, Fd& dir) {
    if (create)
        if (const int errnum = MakeFolders(path))
            return "create the folder " + path + ": " + ErrorText(errnum);
    dir.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return "open the folder " + path + ": " + ErrorText(errno);
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return "inspect the folder " + path + ": " + ErrorText(errno);
    if (st.st_uid != ::geteuid()) return "the folder " + path + " is not yours";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others can write the folder " + path;
    return {};
}

// 0 with the key read; ENOENT when there is none; another errno, with
// `problem` saying why, when the one there may not be used.
int ReadKey(int dir, const std::string& path, UserKey& key) {
    Fd fd(::openat(dir, kKeyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int errnum = errno;
        key.problem = errnum == ELOOP ? "the key " + path + " is a symbolic link"
                                      : "open the key " + path + ": " + ErrorText(errnum);
        return errnum;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        key.problem = "inspect the key " + path + ": " + ErrorText(errno);
        return EIO;
    }
    key.problem.clear();
    if (!S_ISREG(st.st_mode))
        key.problem = "the key " + path + " is not a regular file";
    else if (st.st_uid != ::geteuid())
        key.problem = "the key " + path + " is not yours";
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        key.problem = "others may read or write the key " + path;
    else if (st.st_nlink != 1)
        key.problem = "the key " + path + " has other names";
    else if (st.st_size != off_t(key.bytes.size()))
        key.problem = "the key " + path + " is damaged";
    else if (::pread(fd.get(), key.bytes.data(), key.bytes.size(), 0) != ssize_t(key.bytes.size()))
        key.problem = "read the key " + path + ": " + ErrorText(errno ? errno : EIO);
    return key.problem.empty() ? 0 : EPERM;
}

// A new key under its name, complete before it has the name, never
// replacing one: a run that makes one at the same time finds that one.
int MakeKey(int dir) {
    std::array<unsigned char, 32> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) return errno ? errno : EIO;
    std::string tempName;
    Fd fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        tempName = std::string(kKeyName) + ".new-" + std::to_string(::getpid());
        (void)::unlinkat(dir, tempName.c_str(), 0);  // what a crash of this process id left
        fd.reset(::openat(dir, tempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return errno;
    }
    // Plain calls, not the layer's hooked ones: the tests' faults and crashes
    // count the calls of photo writes.
    int errnum = ::fchmod(fd.get(), 0600) == 0 ? 0 : errno;
    if (!errnum && ::pwrite(fd.get(), bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
        errnum = errno ? errno : EIO;
    if (!errnum && ::fsync(fd.get()) != 0) errnum = errno;
    if (!errnum)
        errnum = tempName.empty() ? LinkUnnamed(fd.get(), dir, kKeyName)
                                  : (::linkat(dir, tempName.c_str(), dir, kKeyName, 0) == 0 ? 0 : errno);
    if (!tempName.empty()) (void)::unlinkat(dir, tempName.c_str(), 0);
    if (errnum == EEXIST) return 0;
    if (!errnum) (void)::fsync(dir);
    return errnum;
}

}  // namespace

std::string UserKeyPath() {
    const std::string state = StateFolder();
    return state.empty() ? std::string() : state + "/quillon/" + kKeyName;
}

UserKey ReadUserKeyAt(const std::string& path, bool create) {
    UserKey key;
    Fd dir;
    key.problem = OpenKeyFolder(FolderOf(path), create, dir);
    if (!key.problem.empty()) return key;
    int errnum = ReadKey(dir.get(), path, key);
    if (errnum == ENOENT && create) {
        if (const int made = MakeKey(dir.get())) {
            key.problem = "make the key " + path + ": " + ErrorText(made);
            return key;
        }
        errnum = ReadKey(dir.get(), path, key);
    }
    if (errnum == ENOENT) key.problem = "there is no key at " + path;
    key.ok = errnum == 0;
    return key;
}

}  // namespace quill::detail
