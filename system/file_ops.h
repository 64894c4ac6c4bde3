#pragma once
// File metadata services: times, the read-only state, existence, renames.

#include <string>

#include "safe_replace.h"

namespace quill {

// The times of the file behind `path`; read them before anything else opens
// the file, and hand them to SafeReplaceFile().
bool ReadFileTimes(const std::string& path, FileTimes& times);
FileResult WriteFileTimes(const std::string& path, const FileTimes& times);

// "Read-only" means: the owner has no write permission. Returns false when
// the attributes cannot be read.
bool ReadReadOnly(const std::string& path, bool& readOnly);
// Adds the owner's write bit and nothing else.
FileResult ClearReadOnly(const std::string& path);

bool FileExists(const std::string& path);       // regular file (links followed)
bool DirectoryExists(const std::string& path);  // folder (links followed)

// Renames without ever replacing an existing file.
FileResult RenameNoReplace(const std::string& from, const std::string& to);

// "img.jpg" -> "img_BACKUP.jpg" (the part before the last "." of the name).
std::string BackupName(const std::string& path);

// The name after the last "/".
std::string FileNameOf(const std::string& path);
// The folder before it: up to the last "/" (on Windows "\\" too), a root kept.
std::string FolderOfPath(const std::string& path);

// The path with every link resolved; "" when it leads nowhere.
std::string RealPath(const std::string& path);

}  // namespace quill
