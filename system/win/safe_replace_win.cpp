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
//   place and the attributes and creation time are set by hand. The
//   temporary file takes the name that proves it ours (derived with the
//   person's key from its volume and file index) right after it is made, so
//   that the recovery removes it if a killed run leaves it: the photo beside
//   it is complete. The name aside keeps a random name, which proves
//   nothing: should a run be killed inside ReplaceFileW, between its two
//   renames, the old content waits there for the person, never removed.
// - Several hard links: the content is rewritten in place, so that every
//   name keeps seeing it, after a copy of the original went to a recovery
//   file beside it, in the format of Linux (safe_replace_recovery_format.h):
//   a header, the copy, and the proof made with the person's key, flushed
//   before the photo is touched. The copy stays open without sharing write
//   or delete access for the whole operation, so that the recovery of
//   another run passes over it, and is removed through that handle. A
//   failure puts the original back from memory; RecoverInterruptedWrites()
//   (safe_replace_recovery_win.cpp) finishes what a killed run left.
// - A photo that another program holds open is refused before anything is
//   written (it is opened without sharing write access first), and a replace
//   that the other program blocks later leaves the photo as it was.
// NTFS journals its folders, so there is no folder to flush as on Linux.

#define _CRT_RAND_S
#include "safe_replace_win.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <vector>

#include "file_ops.h"
#include "file_read.h"
#include "safe_replace.h"
#include "safe_replace_internal.h"
#include "safe_replace_key.h"
#include "win_path.h"

namespace quill {

const char* const kTempPrefix = ".quill-";

// Where a test asked for a crash (safe_replace_testhooks.h; only the
// crashes, not the faults, are hooked on Windows).
void win::CrashPoint(const char* step) {
    if (detail::CrashDue(step)) detail::Crash();
}

DWORD win::Flush(HANDLE file) {
    CrashPoint("fsync");
    return ::FlushFileBuffers(file) ? 0 : ::GetLastError();
}

DWORD win::WriteAll(HANDLE file, const Bytes& data, uint64_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        OVERLAPPED at{};
        const uint64_t position = offset + done;
        at.Offset = DWORD(position);
        at.OffsetHigh = DWORD(position >> 32);
        DWORD chunk = DWORD(std::min<size_t>(data.size() - done, 1u << 30));
        // A crash tears the write: half of its bytes first.
        const bool crash = detail::CrashDue("write");
        if (crash) chunk = std::max<DWORD>(chunk / 2, 1);
        DWORD written = 0;
        if (!::WriteFile(file, data.data() + done, chunk, &written, &at)) return ::GetLastError();
        if (crash) detail::Crash();
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

DWORD win::SetTimes(HANDLE file, const FileTimes& times) {
    CrashPoint("times");
    FILETIME created, accessed, modified;
    if (!::SetFileTime(file, win::TimeOrNull(times.creation, created),
                       win::TimeOrNull(times.access, accessed),
                       win::TimeOrNull(times.modification, modified)))
        return ::GetLastError();
    return 0;
}

DWORD win::RewriteContent(HANDLE file, const Bytes& data, const FileTimes& times) {
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(data.size());
    if (DWORD error = WriteAll(file, data, 0)) return error;
    CrashPoint("truncate");
    if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) return ::GetLastError();
    if (DWORD error = SetTimes(file, times)) return error;
    return Flush(file);
}

DWORD win::HashContent(HANDLE file, detail::Digest& sum, uint64_t& size) {
    detail::Sha256 hash;
    HandleSource source(file);
    const int errnum = source.ReadToEnd(
        0, [&](const unsigned char* data, size_t n) { hash.Update(data, n); }, size);
    if (errnum) return ERROR_READ_FAULT;
    sum = hash.Finish();
    return 0;
}

DWORD win::RemoveWhenClosed(HANDLE file) {
    CrashPoint("unlink");
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)
               ? 0
               : ::GetLastError();
}

int win::HandleSource::ReadUpTo(unsigned char* data, size_t size, uint64_t offset, size_t& got) {
    const DWORD error = ReadAt(file_, data, size, offset, got);
    return error ? ErrnoOf(error) : 0;
}

int win::HandleSource::ReadToEnd(uint64_t offset, const detail::ByteSink& sink, uint64_t& read) {
    read = 0;
    Bytes buffer(1 << 16);
    for (;;) {
        size_t got = 0;
        if (const int errnum = ReadUpTo(buffer.data(), buffer.size(), offset + read, got)) return errnum;
        if (got == 0) return 0;
        sink(buffer.data(), got);
        read += got;
    }
}

namespace {

using win::FolderOf;
using win::SetTimes;
using win::WriteAll;

std::string OurNameIn(const std::string& folder) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = kTempPrefix;
    for (int i = 0; i < 6; ++i) {
        unsigned int random = 0;
        rand_s(&random);
        name += kLetters[random % (sizeof kLetters - 1)];
    }
    return win::JoinPath(folder, name);
}

// A hidden file of ours in a folder, removed again unless kept.
class TempFile {
public:
    ~TempFile() {
        if (kept_) return;
        // Through the handle while it is open: the file we made, whatever has its name.
        if (handle_.valid() && win::RemoveWhenClosed(handle_.get()) == 0) Forget();
        handle_.reset();
        if (!path_.empty()) ::DeleteFileW(win::WidePath(path_).c_str());
    }
    // Creates it, never over an existing file. Others may read it, and
    // rename or delete it where `shareDelete` (the replace itself needs that).
    DWORD Create(const std::string& folder, bool shareDelete = true) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = OurNameIn(folder);
            win::CrashPoint("create");
            handle_.reset(win::Open(path, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW, shareDelete,
                                    FILE_ATTRIBUTE_HIDDEN));
            if (handle_.valid()) {
                path_ = path;
                TakeProvenName();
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
        if (DWORD error = win::Flush(handle_.get())) return error;
        handle_.reset();
        return 0;
    }
    const std::string& path() const { return path_; }
    HANDLE handle() const { return handle_.get(); }
    void Keep() { kept_ = true; }
    // The file has another name now (or none): nothing to remove.
    void Forget() { path_.clear(); }

private:
    // Renames the file, through its handle, to the name that proves it ours
    // (ProvenName), so that the recovery removes it if a killed run leaves
    // it. Without a key, or where the name is taken, it keeps its random one.
    void TakeProvenName() {
        const detail::UserKey key = detail::LoadUserKey(true);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!key.ok || !::GetFileInformationByHandle(handle_.get(), &info)) return;
        const auto [volume, index] = win::IdentityOf(info);
        const std::string proven =
            win::JoinPath(win::FolderOf(path_), detail::ProvenName(key, volume, index));
        const std::wstring target = win::WidePath(proven);
        std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = FALSE;
        rename->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
        std::copy(target.begin(), target.end(), rename->FileName);
        win::CrashPoint("name");
        if (::SetFileInformationByHandle(handle_.get(), FileRenameInfo, rename, DWORD(buffer.size())))
            path_ = proven;
    }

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
    win::CrashPoint("rename");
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

// The header of the recovery file for rewriting `photo` (named `name`)
// with `data`; all but the original's size and checksum.
detail::RecoveryHeader HeaderFor(const BY_HANDLE_FILE_INFORMATION& info, const std::string& name,
                                 const Bytes& data, const FileTimes* newTimes) {
    detail::RecoveryHeader h;
    std::tie(h.device, h.inode) = win::IdentityOf(info);
    h.newSize = data.size();
    h.newSum = detail::Sha256::Of(data.data(), data.size());
    const FileTimes found = win::TimesOf(info);
    h.originalTimes = {found.access, found.modification};
    h.hasNewTimes = newTimes != nullptr;
    if (newTimes) h.newTimes = {newTimes->access, newTimes->modification};
    h.name = name;
    return h;
}

// The copy of the original beside the photo, complete and flushed, proven
// with the person's key. Only the magic, written last, makes it a
// recovery file. The copy stays open (and unshared for writing and
// deleting) in `copy`.
DWORD WriteRecoveryFile(TempFile& copy, const Bytes& original, detail::RecoveryHeader& h,
                        const detail::UserKey& key) {
    h.size = uint32_t(detail::EncodeHeader(h).size());
    h.originalSize = original.size();
    h.originalSum = detail::Sha256::Of(original.data(), original.size());
    detail::ProofMaker proof(key);
    proof.Update(original.data(), original.size());
    Bytes header = detail::EncodeHeader(h);
    proof.Finish(header);
    const size_t magic = sizeof detail::kRecoveryMagic;
    if (DWORD error = WriteAll(copy.handle(), original, h.size)) return error;
    if (DWORD error = WriteAll(copy.handle(), Bytes(header.begin() + magic, header.end()), magic))
        return error;
    if (DWORD error = win::Flush(copy.handle())) return error;
    if (DWORD error = WriteAll(copy.handle(), Bytes(header.begin(), header.begin() + magic), 0)) return error;
    return win::Flush(copy.handle());
}

// Every name of a hard-linked photo keeps seeing it: the content is written
// in place, after a proven copy of the original went beside it.
FileResult RewriteInPlace(const std::string& path, const BY_HANDLE_FILE_INFORMATION& inspected,
                          const Bytes& data, const FileTimes& times, const FileTimes* keepTimes) {
    win::Handle photo(win::Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
    if (!photo.valid()) return win::Failure("open", path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(photo.get(), &info))
        return win::Failure("inspect", path, ::GetLastError());
    if (win::IdentityOf(info) != win::IdentityOf(inspected))
        return FileResult::Failure("replace " + path + ": the file was replaced meanwhile");
    // The recovery after a crash acts only on a photo of the one who made the copy.
    if (win::OwnershipOf(photo.get()) == FileOwnership::OtherOwner)
        return FileResult::Failure("replace " + path +
                                   ": a file with several names is rewritten in place only by its owner");
    Bytes original;
    uint64_t size = 0;
    const uint64_t expected = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    win::HandleSource source(photo.get());
    if (const int errnum = source.ReadToEnd(
            0,
            [&](const unsigned char* bytes, size_t n) { original.insert(original.end(), bytes, bytes + n); },
            size))
        return FileResult::FromErrno("read", path, errnum);
    if (size != expected)
        return FileResult::Failure("replace " + path + ": the file changed while it was read");
    const FileTimes originalTimes = win::TimesOf(info);

    // A copy that no key proves would never be put back by the next run.
    const detail::UserKey key = detail::LoadUserKey(true);
    if (!key.ok) return FileResult::Failure("keep a recovery copy of " + path + ": " + key.problem);
    const std::string real = RealPath(path);
    const std::string where = real.empty() ? path : real;
    detail::RecoveryHeader h = HeaderFor(info, FileNameOf(where), data, keepTimes ? &times : nullptr);
    TempFile copy;
    if (DWORD error = copy.Create(FolderOf(where), false))
        return win::Failure("create a recovery copy in", FolderOf(where), error);
    if (DWORD error = WriteRecoveryFile(copy, original, h, key))
        return win::Failure("write a recovery copy of", path, error);

    if (const DWORD error = win::RewriteContent(photo.get(), data, times)) {
        if (win::RewriteContent(photo.get(), original, originalTimes) != 0) {
            copy.Keep();
            return {false,
                    "write " + path + ": " + win::Reason(error) + "; the original is kept in " + copy.path(),
                    win::ErrnoOf(error)};
        }
        return win::Failure("write", path, error);
    }
    // The copy goes with `copy`, through its handle. Should that fail, the
    // next recovery finds the photo complete and removes the copy then.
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
    if (info.nNumberOfLinks > 1) return RewriteInPlace(path, info, data, times, keepTimes);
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
