#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "safe_replace_internal.h"

namespace quill {

namespace {

bool StatFollowing(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

}  // namespace

bool ReadFileTimes(const std::string& path, FileTimes& times) {
    struct stat st {};
    if (!StatFollowing(path, st)) return false;
    times.access = st.st_atim;
    times.modification = st.st_mtim;
    return true;
}

FileResult WriteFileTimes(const std::string& path, const FileTimes& times) {
    const timespec values[2] = {times.access, times.modification};
    if (::utimensat(AT_FDCWD, path.c_str(), values, 0) != 0)
        return FileResult::FromErrno("set the times of", path, errno);
    return FileResult::Success();
}

bool ReadReadOnly(const std::string& path, bool& readOnly) {
    struct stat st {};
    if (!StatFollowing(path, st)) return false;
    readOnly = (st.st_mode & S_IWUSR) == 0;
    return true;
}

FileResult ClearReadOnly(const std::string& path) {
    struct stat st {};
    if (!StatFollowing(path, st)) return FileResult::FromErrno("inspect", path, errno);
    if (st.st_mode & S_IWUSR) return FileResult::Success();
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return FileResult::FromErrno("make writable", path, errno);
    return FileResult::Success();
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return StatFollowing(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return StatFollowing(path, st) && S_ISDIR(st.st_mode);
}

FileResult RenameNoReplace(const std::string& from, const std::string& to) {
    if (const int errnum = detail::RenameNoReplaceErrno(from.c_str(), to.c_str()))
        return FileResult::FromErrno("rename " + from + " to", to, errnum);
    return FileResult::Success();
}

std::string BackupName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return path + "_BACKUP";
    return path.substr(0, dot) + "_BACKUP" + path.substr(dot);
}

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string result = real;
    std::free(real);
    return result;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOfPath(const std::string& path) { return detail::FolderOf(path); }

}  // namespace quill
