// The person's key on Windows (safe_replace_key.h): the same 32 random
// bytes, in %LOCALAPPDATA%\quillon\recovery.key. The folder and the key are
// made for the person alone (an access list of theirs only, not inherited),
// and trusted only where their access lists let nobody else write them
// (win::OwnershipOf, as for every file taken as the person's word), the key
// being a regular file (no link) with one name.

#define _CRT_RAND_S
#include <aclapi.h>
#include <shlobj.h>
#include <stdlib.h>

#include <cstdlib>

#include "file_read.h"
#include "safe_replace_key.h"
#include "safe_replace_win.h"
#include "win_path.h"

namespace quill::detail {

namespace {

constexpr const char* kKeyName = "recovery.key";

std::string LocalAppData() {
    // The variable first, so that the tests can point it elsewhere.
    if (const wchar_t* set = ::_wgetenv(L"LOCALAPPDATA"); set && set[0]) return win::Utf8(set);
    PWSTR known = nullptr;
    std::string folder;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) folder = win::Utf8(known);
    ::CoTaskMemFree(known);
    return folder;
}

// A security descriptor that lets the running user alone at a new file or
// folder, whatever its parent passes on.
class OwnerOnly {
public:
    OwnerOnly() {
        wchar_t me[] = L"CURRENT_USER";
        EXPLICIT_ACCESSW entry{};
        entry.grfAccessPermissions = GENERIC_ALL;
        entry.grfAccessMode = SET_ACCESS;
        entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        entry.Trustee.ptstrName = me;
        if (::SetEntriesInAclW(1, &entry, nullptr, &list_) != ERROR_SUCCESS) return;
        ok_ = ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              ::SetSecurityDescriptorDacl(&descriptor_, TRUE, list_, FALSE) &&
              ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
    }
    ~OwnerOnly() { ::LocalFree(list_); }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    // nullptr (the parent's defaults) where the list could not be made.
    SECURITY_ATTRIBUTES* get() { return ok_ ? &attributes_ : nullptr; }

private:
    PACL list_ = nullptr;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

bool IsLinkOrFolder(const BY_HANDLE_FILE_INFORMATION& info, DWORD kind) {
    return info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | kind);
}

// Creates the folder (for the person alone) and the missing ones above it.
DWORD MakeFolders(const std::string& path, SECURITY_ATTRIBUTES* security) {
    if (::CreateDirectoryW(win::WidePath(path).c_str(), security) || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return 0;
    const DWORD error = ::GetLastError();
    const std::string parent = win::FolderOf(path);
    if (error != ERROR_PATH_NOT_FOUND || parent == path || MakeFolders(parent, nullptr) != 0) return error;
    return ::CreateDirectoryW(win::WidePath(path).c_str(), security) ||
                   ::GetLastError() == ERROR_ALREADY_EXISTS
               ? 0
               : ::GetLastError();
}

// The folder that holds the key, open (and so neither renamed nor removed
// while we hold it), and checked to be the person's own.
std::string OpenKeyFolder(const std::string& path, bool create, win::Handle& dir) {
    if (create)
        if (const DWORD error = MakeFolders(path, OwnerOnly().get()))
            return "create the folder " + path + ": " + win::Reason(error);
    dir.reset(::CreateFileW(win::WidePath(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir.valid()) return "open the folder " + path + ": " + win::Reason(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(dir.get(), &info))
        return "inspect the folder " + path + ": " + win::Reason(::GetLastError());
    if (IsLinkOrFolder(info, 0) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return "the folder " + path + " is a link or no folder";
    switch (win::OwnershipOf(dir.get())) {
        case FileOwnership::Own:
            return {};
        case FileOwnership::WritableByOthers:
            return "others can write the folder " + path;
        default:
            return "the folder " + path + " is not yours";
    }
}

// 0 with the key read; ERROR_FILE_NOT_FOUND when there is none; another
// error, with `problem` saying why, when the one there may not be used.
DWORD ReadKey(const std::string& path, UserKey& key) {
    win::Handle file(::CreateFileW(win::WidePath(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        key.problem = "open the key " + path + ": " + win::Reason(error);
        return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        key.problem = "inspect the key " + path + ": " + win::Reason(::GetLastError());
        return ERROR_ACCESS_DENIED;
    }
    const FileOwnership ownership = win::OwnershipOf(file.get());
    size_t got = 0;
    key.problem.clear();
    if (IsLinkOrFolder(info, FILE_ATTRIBUTE_DIRECTORY))
        key.problem = "the key " + path + " is not a regular file";
    else if (ownership == FileOwnership::OtherOwner)
        key.problem = "the key " + path + " is not yours";
    else if (ownership != FileOwnership::Own)
        key.problem = "others may write the key " + path;
    else if (info.nNumberOfLinks != 1)
        key.problem = "the key " + path + " has other names";
    else if (info.nFileSizeHigh != 0 || info.nFileSizeLow != key.bytes.size())
        key.problem = "the key " + path + " is damaged";
    else if (const DWORD error = win::ReadAt(file.get(), key.bytes.data(), key.bytes.size(), 0, got))
        key.problem = "read the key " + path + ": " + win::Reason(error);
    else if (got != key.bytes.size())
        key.problem = "the key " + path + " is damaged";
    return key.problem.empty() ? 0 : ERROR_ACCESS_DENIED;
}

// A new key under its name, complete before it has the name, never
// replacing one: a run that makes one at the same time finds that one.
DWORD MakeKey(const std::string& folder) {
    std::array<unsigned char, 32> bytes{};
    for (size_t i = 0; i < bytes.size(); i += sizeof(unsigned int)) {
        unsigned int random = 0;
        if (rand_s(&random) != 0) return ERROR_GEN_FAILURE;
        for (size_t b = 0; b < sizeof random; ++b)
            bytes[i + b] = static_cast<unsigned char>(random >> (8 * b));
    }
    const std::string path = win::JoinPath(folder, kKeyName);
    // What a crash of this process id left goes first.
    const std::string temp = path + ".new-" + std::to_string(::GetCurrentProcessId());
    const std::wstring wideTemp = win::WidePath(temp);
    ::DeleteFileW(wideTemp.c_str());
    DWORD error = 0;
    {
        win::Handle file(::CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, OwnerOnly().get(), CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return ::GetLastError();
        // Plain calls, not the layer's hooked ones: the tests' crashes count
        // the calls of photo writes.
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
            written != bytes.size() || !::FlushFileBuffers(file.get()))
            error = ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT;
    }
    // Without MOVEFILE_REPLACE_EXISTING a key made meanwhile stays.
    if (!error && !::MoveFileExW(wideTemp.c_str(), win::WidePath(path).c_str(), MOVEFILE_WRITE_THROUGH))
        error = ::GetLastError();
    ::DeleteFileW(wideTemp.c_str());
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? 0 : error;
}

}  // namespace

std::string UserKeyPath() {
    const std::string folder = LocalAppData();
    return folder.empty() ? std::string() : win::JoinPath(win::JoinPath(folder, "quillon"), kKeyName);
}

UserKey ReadUserKeyAt(const std::string& path, bool create) {
    UserKey key;
    const std::string folder = win::FolderOf(path);
    win::Handle dir;
    key.problem = OpenKeyFolder(folder, create, dir);
    if (!key.problem.empty()) return key;
    DWORD error = ReadKey(path, key);
    if (error == ERROR_FILE_NOT_FOUND && create) {
        if (const DWORD made = MakeKey(folder)) {
            key.problem = "make the key " + path + ": " + win::Reason(made);
            return key;
        }
        error = ReadKey(path, key);
    }
    if (error == ERROR_FILE_NOT_FOUND) key.problem = "there is no key at " + path;
    key.ok = error == 0;
    return key;
}

}  // namespace quill::detail
