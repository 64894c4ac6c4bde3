// The safe-replace layer on Windows. The same promise as on Linux
// (safe_replace.h): a failed, refused or interrupted write leaves each photo
// byte-identical or completely done, under every name it has.
//
// - One name: the new content goes to a hidden temporary file in the photo's
//   folder, gets its times, is flushed (FlushFileBuffers) and takes the
//   photo's place with ReplaceFileW, which keeps what belongs to the photo
//   rather than to its content: attributes, access list, creation time,
//   alternate data streams. The photo's old content is moved aside under a
//   second hidden name first, so that a replace that stops half-way can put
//   it back; it is removed once the new content is in place. Where the file
//   system has no ReplaceFileW, MoveFileExW with write-through takes its
//   place and the attributes and creation time are set by hand.
// - Several hard links: the content is rewritten in place, so that every
//   name keeps seeing it, after a flushed copy of the original went to a
//   hidden file beside it; a failure puts the original back from it.
// - A photo that another program holds open is refused before anything is
//   written (it is opened without sharing write access first), and a replace
//   that the other program blocks later leaves the photo as it was.
// NTFS journals its folders, so there is no folder to flush as on Linux.

#define _CRT_RAND_S
#include <stdlib.h>

#include <algorithm>
#include <cerrno>

#include "file_ops.h"
#include "file_read.h"
#include "safe_replace.h"
#include "win_path.h"

namespace quill {

const char* const kTempPrefix = ".quill-";

namespace {

std::string FolderOf(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) return ".";
    if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
    return path.substr(0, separator);
}

std::string OurNameIn(const std::string& folder) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = kTempPrefix;
    for (int i = 0; i < 6; ++i) {
        unsigned int random = 0;
        rand_s(&random);
        name += kLetters[random % (sizeof kLetters - 1)];
    }
    const char last = folder.empty() ? '/' : folder.back();
    return (last == '/' || last == '\\' ? folder : folder + "/") + name;
}

DWORD WriteAll(HANDLE file, const Bytes& data, uint64_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        OVERLAPPED at{};
        const uint64_t position = offset + done;
        at.Offset = DWORD(position);
        at.OffsetHigh = DWORD(position >> 32);
        const DWORD chunk = DWORD(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data.data() + done, chunk, &written, &at)) return ::GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

DWORD SetTimes(HANDLE file, const FileTimes& times) {
    FILETIME created, accessed, modified;
    if (!::SetFileTime(file, win::TimeOrNull(times.creation, created),
                       win::TimeOrNull(times.access, accessed),
                       win::TimeOrNull(times.modification, modified)))
        return ::GetLastError();
    return 0;
}

// A hidden file of ours in a folder, removed again unless kept.
class TempFile {
public:
    ~TempFile() {
        handle_.reset();
        if (!path_.empty() && !kept_) ::DeleteFileW(win::WidePath(path_).c_str());
    }
    // Creates it, never over an existing file.
    DWORD Create(const std::string& folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = OurNameIn(folder);
            handle_.reset(win::Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW, true,
                                    FILE_ATTRIBUTE_HIDDEN));
            if (handle_.valid()) {
                path_ = path;
                return 0;
            }
            if (::GetLastError() != ERROR_FILE_EXISTS) return ::GetLastError();
        }
        return ERROR_FILE_EXISTS;
    }
    // Writes `data`, gives it `times` and flushes it; the handle is closed.
    DWORD Fill(const Bytes& data, const FileTimes& times) {
        if (DWORD error = WriteAll(handle_.get(), data, 0)) return error;
        if (DWORD error = SetTimes(handle_.get(), times)) return error;
        if (!::FlushFileBuffers(handle_.get())) return ::GetLastError();
        handle_.reset();
        return 0;
    }
    const std::string& path() const { return path_; }
    void Keep() { kept_ = true; }
    // The file has another name now (or none): nothing to remove.
    void Forget() { path_.clear(); }

private:
    win::Handle handle_;
    std::string path_;
    bool kept_ = false;
};

// Looks at the photo before anything is written. Opened without sharing
// write access: a program that has the photo open for writing shows here.
FileResult Inspect(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    win::Handle photo(win::Open(path, GENERIC_READ, OPEN_EXISTING, true));
    if (!photo.valid()) return win::Failure("open", path, ::GetLastError());
    if (!::GetFileInformationByHandle(photo.get(), &info))
        return win::Failure("inspect", path, ::GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileResult::Failure("replace " + path + ": not a regular file");
    return FileResult::Success();
}

// The times the new content gets: the ones given, the photo's creation time
// where none is given.
FileTimes NewTimes(const BY_HANDLE_FILE_INFORMATION& info, const FileTimes* keepTimes) {
    const FileTimes found = win::TimesOf(info);
    FileTimes times;
    if (keepTimes) times = *keepTimes;
    if (times.creation.tv_sec == 0 && times.creation.tv_nsec == 0) times.creation = found.creation;
    return times;
}

FileResult ReplaceWithTemp(const std::string& path, const Bytes& data, const BY_HANDLE_FILE_INFORMATION& info,
                           const FileTimes& times) {
    const std::string folder = FolderOf(path);
    TempFile temp;
    if (DWORD error = temp.Create(folder)) return win::Failure("create a temporary file in", folder, error);
    if (DWORD error = temp.Fill(data, times)) return win::Failure("write", temp.path(), error);
    // The name the old content moves to during the replace.
    const std::string aside = OurNameIn(folder);
    const std::wstring widePath = win::WidePath(path);
    if (::ReplaceFileW(widePath.c_str(), win::WidePath(temp.path()).c_str(), win::WidePath(aside).c_str(), 0,
                       nullptr, nullptr)) {
        temp.Forget();
        ::DeleteFileW(win::WidePath(aside).c_str());
    } else {
        const DWORD error = ::GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old content went aside, the new one could not follow: put the old one back.
            if (!::MoveFileExW(win::WidePath(aside).c_str(), widePath.c_str(), MOVEFILE_WRITE_THROUGH))
                return {false, "replace " + path + ": interrupted; its earlier content is in " + aside, EIO};
            return win::Failure("replace", path, error);
        }
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED)
            return win::Failure("replace", path, error);
        // A file system without ReplaceFileW: a plain replacing rename.
        if (!::MoveFileExW(win::WidePath(temp.path()).c_str(), widePath.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return win::Failure("replace", path, ::GetLastError());
        temp.Forget();
    }
    // The attributes are the photo's (the temporary file was hidden).
    if (::GetFileAttributesW(widePath.c_str()) != info.dwFileAttributes)
        ::SetFileAttributesW(widePath.c_str(), info.dwFileAttributes);
    return FileResult::Success();
}

// Every name of a hard-linked photo keeps seeing it: the content is written
// in place, after a flushed copy of the original went beside it.
FileResult RewriteInPlace(const std::string& path, const Bytes& data, const FileTimes& times) {
    Bytes original;
    if (FileResult read = ReadWholeFile(path, original, uint64_t(1) << 40); !read) return read;
    const FileTimes originalTimes = [&] {
        FileTimes found;
        ReadFileTimes(path, found);
        return found;
    }();
    TempFile copy;
    if (DWORD error = copy.Create(FolderOf(path)))
        return win::Failure("create a recovery copy in", FolderOf(path), error);
    if (DWORD error = copy.Fill(original, originalTimes)) return win::Failure("write", copy.path(), error);

    win::Handle photo(win::Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
    if (!photo.valid()) return win::Failure("open", path, ::GetLastError());
    const auto write = [&](const Bytes& content, const FileTimes& contentTimes) -> DWORD {
        LARGE_INTEGER end;
        end.QuadPart = LONGLONG(content.size());
        if (DWORD error = WriteAll(photo.get(), content, 0)) return error;
        if (!::SetFilePointerEx(photo.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(photo.get()))
            return ::GetLastError();
        if (DWORD error = SetTimes(photo.get(), contentTimes)) return error;
        return ::FlushFileBuffers(photo.get()) ? 0 : ::GetLastError();
    };
    if (const DWORD error = write(data, times)) {
        if (write(original, originalTimes) != 0) {
            copy.Keep();
            return {
                false,
                "write " + path + ": " + win::Reason(error) + "; its earlier content is in " + copy.path(),
                win::ErrnoOf(error)};
        }
        return win::Failure("write", path, error);
    }
    return FileResult::Success();
}

FileResult Replace(const std::string& path, const Bytes& data, const FileTimes* keepTimes,
                   const std::pair<uint64_t, uint64_t>* identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (FileResult inspected = Inspect(path, info); !inspected) return inspected;
    if (identity && win::IdentityOf(info) != *identity)
        return FileResult::Failure("replace " + path +
                                   ": the file was replaced by another since it was read");
    const FileTimes times = NewTimes(info, keepTimes);
    if (info.nNumberOfLinks > 1) return RewriteInPlace(path, data, times);
    return ReplaceWithTemp(path, data, info, times);
}

// A new file `target` holding `data`, never over an existing one.
FileResult CreateNoReplace(const std::string& target, const Bytes& data, const FileTimes& times) {
    TempFile temp;
    if (DWORD error = temp.Create(FolderOf(target))) return win::Failure("create", target, error);
    if (DWORD error = temp.Fill(data, times)) return win::Failure("write", temp.path(), error);
    // Without MOVEFILE_REPLACE_EXISTING an existing target is an error.
    if (!::MoveFileExW(win::WidePath(temp.path()).c_str(), win::WidePath(target).c_str(),
                       MOVEFILE_WRITE_THROUGH))
        return win::Failure("create", target, ::GetLastError());
    temp.Forget();
    const std::wstring wideTarget = win::WidePath(target);
    ::SetFileAttributesW(wideTarget.c_str(),
                         ::GetFileAttributesW(wideTarget.c_str()) & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
    return FileResult::Success();
}

}  // namespace

FileResult SafeReplaceFile(const std::string& path, const Bytes& data, const FileTimes* keepTimes) {
    return Replace(path, data, keepTimes, nullptr);
}

FileResult SafeReplaceFile(const std::string& path, const Bytes& data, bool keepTimesAsFound) {
    FileTimes found;
    if (keepTimesAsFound && !ReadFileTimes(path, found)) return win::Failure("open", path, ::GetLastError());
    return Replace(path, data, keepTimesAsFound ? &found : nullptr, nullptr);
}

FileResult SafeReplaceSameFile(const std::string& path, const Bytes& data,
                               std::pair<uint64_t, uint64_t> identity, const FileTimes* keepTimes) {
    return Replace(path, data, keepTimes, &identity);
}

// A replace here never leaves a photo torn (ReplaceFileW takes the new
// content whole or not at all), so there is nothing to finish; a hidden file
// of ours that a killed run left stays for the person to look at, since its
// name alone does not prove it ours.
std::vector<RecoveryEvent> RecoverInterruptedWrites(const std::string&, const RestoreCheck&) { return {}; }

FileResult PatchFileInPlace(const std::string& path, const std::vector<BytePatch>& patches,
                            const FileTimes* keepTimes) {
    win::Handle file(win::Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
    if (!file.valid()) return win::Failure("open", path, ::GetLastError());
    for (const BytePatch& patch : patches) {
        Bytes found(patch.expected.size());
        OVERLAPPED at{};
        at.Offset = DWORD(patch.offset);
        at.OffsetHigh = DWORD(patch.offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(file.get(), found.data(), DWORD(found.size()), &got, &at) &&
            ::GetLastError() != ERROR_HANDLE_EOF)
            return win::Failure("read", path, ::GetLastError());
        if (got != found.size() || found != patch.expected)
            return FileResult::Failure("patch " + path + ": the file changed since it was read");
    }
    for (const BytePatch& patch : patches)
        if (DWORD error = WriteAll(file.get(), patch.replacement, patch.offset))
            return win::Failure("write", path, error);
    if (keepTimes)
        if (DWORD error = SetTimes(file.get(), *keepTimes))
            return win::Failure("set the times of", path, error);
    if (!::FlushFileBuffers(file.get())) return win::Failure("flush", path, ::GetLastError());
    return FileResult::Success();
}

FileResult CopyFileNoReplace(const std::string& source, const std::string& target) {
    Bytes content;
    if (FileResult read = ReadWholeFile(source, content, uint64_t(1) << 40); !read) return read;
    FileTimes times;
    if (!ReadFileTimes(source, times)) return win::Failure("open", source, ::GetLastError());
    return CreateNoReplace(target, content, times);
}

FileResult WriteFileNoReplace(const std::string& target, const Bytes& data, const std::string&) {
    return CreateNoReplace(target, data, FileTimes{});
}

}  // namespace quill
