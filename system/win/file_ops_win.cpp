// File metadata on Windows: the three times, the read-only attribute, names.

#include <cerrno>

#include "file_ops.h"
#include "win_path.h"

namespace quill {

namespace {

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return ::GetFileAttributesExW(win::WidePath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

bool ReadFileTimes(const std::string& path, FileTimes& times) {
    // Through a handle, so that a link gives its target's times.
    win::Handle file(win::Open(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, true, FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return false;
    times = win::TimesOf(info);
    return true;
}

FileResult WriteFileTimes(const std::string& path, const FileTimes& times) {
    win::Handle file(win::Open(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, true, FILE_FLAG_BACKUP_SEMANTICS));
    if (!file.valid()) return win::Failure("set the times of", path, ::GetLastError());
    FILETIME created, accessed, modified;
    if (!::SetFileTime(file.get(), win::TimeOrNull(times.creation, created),
                       win::TimeOrNull(times.access, accessed),
                       win::TimeOrNull(times.modification, modified)))
        return win::Failure("set the times of", path, ::GetLastError());
    return FileResult::Success();
}

// "Read-only" on Windows is the file's read-only attribute.
bool ReadReadOnly(const std::string& path, bool& readOnly) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(path, data)) return false;
    readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

FileResult ClearReadOnly(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(path, data)) return win::Failure("inspect", path, ::GetLastError());
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return FileResult::Success();
    if (!::SetFileAttributesW(win::WidePath(path).c_str(),
                              data.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
        return win::Failure("make writable", path, ::GetLastError());
    return FileResult::Success();
}

bool FileExists(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return Attributes(path, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileResult RenameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is an error.
    if (!::MoveFileExW(win::WidePath(from).c_str(), win::WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return win::Failure("rename " + from + " to", to, ::GetLastError());
    return FileResult::Success();
}

// Windows takes both separators.
std::string BackupName(const std::string& path) {
    const size_t separator = LastSeparator(path);
    const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return path + "_BACKUP";
    return path.substr(0, dot) + "_BACKUP" + path.substr(dot);
}

std::string FileNameOf(const std::string& path) {
    const size_t separator = LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string FolderOfPath(const std::string& path) { return win::FolderOf(path); }

std::string RealPath(const std::string& path) {
    win::Handle file(win::Open(path, 0, OPEN_EXISTING, true, FILE_FLAG_BACKUP_SEMANTICS));
    if (!file.valid()) return {};
    std::wstring real(MAX_PATH, L'\0');
    DWORD size =
        ::GetFinalPathNameByHandleW(file.get(), real.data(), DWORD(real.size()), FILE_NAME_NORMALIZED);
    if (size >= real.size()) {
        real.resize(size);
        size = ::GetFinalPathNameByHandleW(file.get(), real.data(), DWORD(real.size()), FILE_NAME_NORMALIZED);
    }
    if (size == 0 || size >= real.size()) return {};
    real.resize(size);
    // The program's own paths have no "\\?\" prefix; WidePath adds it again.
    if (real.rfind(L"\\\\?\\UNC\\", 0) == 0)
        real = L"\\\\" + real.substr(8);
    else if (real.rfind(L"\\\\?\\", 0) == 0)
        real = real.substr(4);
    return win::Utf8(real);
}

}  // namespace quill
